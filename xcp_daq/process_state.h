// The registry of the library's process-wide state, for its one reset (resetProcessState).
//
// Each unit that owns process-wide state defines, at namespace scope right beside that state, one
// ProcessStateReset whose function puts all of it back to its state at load. The objects link
// themselves into one list during static initialisation; resetProcessState runs them in that
// order. A new variable is reset by adding one line to the function next to it, and a new unit
// by defining its own ProcessStateReset: there is no list elsewhere to forget.
#ifndef MEASLINK_PROCESS_STATE_H
#define MEASLINK_PROCESS_STATE_H

namespace measlink_internal {

class ProcessStateReset {
public:
    using Function = void (*)();

    explicit ProcessStateReset(Function reset) noexcept;
    ProcessStateReset(const ProcessStateReset&) = delete;
    ProcessStateReset& operator=(const ProcessStateReset&) = delete;
    ~ProcessStateReset() = default;

    // Runs every registered reset, in the order of registration.
    static void resetAll();

private:
    Function reset_;
    ProcessStateReset* next_ = nullptr;
};

}  // namespace measlink_internal

#endif
