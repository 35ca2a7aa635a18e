// ecu_sim: serves the simulated ECU until --duration ends or SIGINT or SIGTERM arrives, then
// prints what it sent.
#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <iostream>
#include <string>

#include "tools/ecu_sim/cli_options.h"
#include "tools/ecu_sim/simulator.h"

int main(int argc, char** argv) {
    ecusim::SimulatorOptions options;
    if (auto exitCode = ecusim::parseCommandLine(argc, argv, options, std::cout, std::cerr))
        return *exitCode;

    // Blocked before the service thread starts, so that it inherits the mask and only this
    // thread takes the signals, in sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ecusim::Simulator simulator(options);
    std::string error;
    if (!simulator.start(error)) {
        std::cerr << "ecu_sim: " << error << std::endl;
        return 1;
    }
    for (const std::string& note : simulator.servedNotes())
        std::cerr << "ecu_sim: " << note << "\n";
    std::cout << "listening on " << simulator.address() << ":" << simulator.port() << std::endl;

    const timespec poll{0, 100'000'000};
    while (!simulator.finished()) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
        if (signal == SIGINT || signal == SIGTERM) break;
    }
    simulator.stop();
    std::cout << ecusim::formatSummary(simulator.summary()) << std::flush;
    return 0;
}
