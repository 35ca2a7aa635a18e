// /include in an A2L file: the tokens of the named file stand where the /include stands, as if
// its text were written there, so that an included file may hold anything from a few blocks to
// the whole PROJECT (and the including one only its version lines).
//
// The file name follows /include as a string in double quotes or as a word; a relative one is
// taken from the including file's directory. Included files may include others, to a depth of
// kMaxA2lIncludeDepth. A file that would include itself, directly or through others, is a cycle
// and is refused with the file and line of the /include that closes it; a file that cannot be
// read is refused with the /include's file and line and why. Each token keeps the name of the file
// it comes from and its line there. All files read for one A2L file together hold at most
// kA2lFileLimit bytes.
#ifndef XCP_MASTER_A2L_INCLUDE_H
#define XCP_MASTER_A2L_INCLUDE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xcp_master/a2l_lexer.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/stop_request.h"

namespace xcptask {

inline constexpr int kMaxA2lIncludeDepth = 16;

// Included files read from the file system (local_file_read.h), the stop asked during each read.
A2lIncludeSource localIncludeFiles(const StopCheck& stop = {});

// The path that `/include named` in `includingFile` stands for.
std::string includedPath(const std::string& includingFile, const std::string& named);

// The tokens of a text and of everything it includes, in order, /include and its file name left
// out.
class A2lTokenStream {
public:
    // `names` receives the name of every file read (the first one `file`); the tokens point to
    // them, so they must outlive the tokens. `text` must outlive the stream.
    A2lTokenStream(std::string_view text, const std::string& file, A2lIncludeSource source,
                   std::vector<std::unique_ptr<std::string>>& names);

    std::optional<A2lToken> next();

private:
    struct OpenFile {
        std::unique_ptr<std::string> text;  // null for the first file, whose text is the caller's
        std::unique_ptr<A2lLexer> lexer;
        std::string key;  // the normalised path: what a cycle is told by
    };
    void include(const A2lToken& at);

    A2lIncludeSource source_;
    std::vector<std::unique_ptr<std::string>>& names_;
    std::vector<OpenFile> open_;
    uint64_t bytesRead_ = 0;
};

}  // namespace xcptask

#endif
