// The broker's user name and password. Never from the command line, where every user of the
// machine could read them: from a file that only its owner may read (first line the user
// name, second the password), or from MEASLINK_MQTT_USERNAME and MEASLINK_MQTT_PASSWORD.
#ifndef SPARKPLUG_MQTT_CREDENTIALS_H
#define SPARKPLUG_MQTT_CREDENTIALS_H

#include <optional>
#include <string>

namespace sparkplug {

struct Credentials {
    std::string user;
    std::string password;
};

// From `file` when it is given, else from the environment; nothing when neither names a user.
// False with a reason when the file cannot be read, can be read by others than its owner, or
// holds no user name.
bool loadCredentials(const std::string& file, std::optional<Credentials>& out, std::string& why);

}  // namespace sparkplug

#endif
