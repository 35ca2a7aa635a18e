// The stand-in's variable table: definition, lookup, binding and the writes of DAQ values.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/standin/standin_state.h"
#include "host/tovrix_host.h"

namespace tovrix_standin {
namespace {

// One host variable. `head` is the variable object that daq_variable.object points to; its
// layout is the one its kind publishes. The value fields are written by one thread at a time
// (the measurement worker) and read by any thread through the sequence counter `sequence`:
// odd while a write is in progress.
struct Variable {
    union Head {
        tvx_real_object real;
        tvx_integer_object integer;
        tvx_double_object dbl;
    } head{};
    std::string name;
    int kind = 0;
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> integerValue{0};
    std::atomic<double> realValue{0.0};
    std::atomic<int64_t> sampleSeconds{0};
    std::atomic<int64_t> sampleNanoseconds{0};
    std::atomic<uint64_t> writes{0};
};

constexpr uint64_t kIdMagic = 0x7476785f76617221ULL;  // marks a variable_id made here

struct Table {
    std::mutex lock;
    std::map<std::string, Variable*> byName;
    // Variables are never freed: bound records may point to them until the process ends.
    std::vector<std::unique_ptr<Variable>> all;
    // The writes of all variables at the last reset; total_writes counts from there.
    uint64_t writesAtReset = 0;
};

// The writes of every variable ever defined; the caller holds the table's lock.
uint64_t writesOfAll(const Table& t) {
    uint64_t sum = 0;
    for (const auto& v : t.all) sum += v->writes.load(std::memory_order_relaxed);
    return sum;
}

Table& table() {
    static Table* instance = new Table;
    return *instance;
}

// The observer in force, or null. Every observer ever set stays allocated in `observers` (guarded
// by observerLock) until the program ends, so that a write reads the pointer once, without a
// lock, and may go on calling an observer that was replaced meanwhile.
std::atomic<const WriteObserver*> activeObserver{nullptr};
std::mutex observerLock;
std::vector<std::unique_ptr<WriteObserver>> observers;

char* taskNameOf(Variable& v) {
    switch (v.kind) {
        case TVX_KIND_REAL:
            return v.head.real.task_name;
        case TVX_KIND_INTEGER:
            return v.head.integer.task_name;
        default:
            return v.head.dbl.task_name;
    }
}

uint16_t measuredFlagOf(const Variable& v) {
    switch (v.kind) {
        case TVX_KIND_REAL:
            return v.head.real.measured_flag;
        case TVX_KIND_INTEGER:
            return v.head.integer.measured_flag;
        default:
            return v.head.dbl.measured_flag;
    }
}

void setHead(Variable& v, const std::string& ownerTask, uint16_t flag) {
    v.head = {};
    char* taskName = taskNameOf(v);
    std::strncpy(taskName, ownerTask.c_str(), TVX_TASK_NAME_SIZE - 1);
    taskName[TVX_TASK_NAME_SIZE - 1] = '\0';
    switch (v.kind) {
        case TVX_KIND_REAL:
            v.head.real.measured_flag = flag;
            break;
        case TVX_KIND_INTEGER:
            v.head.integer.measured_flag = flag;
            break;
        default:
            v.head.dbl.measured_flag = flag;
            break;
    }
}

Variable* variableOf(const daq_variable* record) {
    if (record == nullptr) return nullptr;
    Variable* v = nullptr;
    std::memcpy(&v, record->host_private, sizeof v);
    return v;
}

Variable* variableOf(const variable_id& id) {
    uint64_t magic = 0;
    Variable* v = nullptr;
    std::memcpy(&magic, id.bytes, sizeof magic);
    if (magic != kIdMagic) return nullptr;
    std::memcpy(&v, id.bytes + sizeof magic, sizeof v);
    return v;
}

void store(Variable& v, bool isInteger, int32_t integerValue, double realValue,
           const timespec* sampleTime) {
    // A reader that sees any of the new values (release/acquire on each field) also sees the odd
    // count stored before them, and one that sees the final even count sees all of them.
    const uint32_t s = v.sequence.load(std::memory_order_relaxed);
    v.sequence.store(s + 1, std::memory_order_relaxed);
    v.integerValue.store(integerValue, std::memory_order_release);
    v.realValue.store(realValue, std::memory_order_release);
    v.sampleSeconds.store(sampleTime ? sampleTime->tv_sec : 0, std::memory_order_release);
    v.sampleNanoseconds.store(sampleTime ? sampleTime->tv_nsec : 0, std::memory_order_release);
    // One writer at a time, as for the sequence: no read-modify-write, which would make every
    // value wait until the worker's earlier stores are done.
    v.writes.store(v.writes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    v.sequence.store(s + 2, std::memory_order_release);

    // acquire: the observer's function is complete before its pointer is seen.
    if (const WriteObserver* current = activeObserver.load(std::memory_order_acquire)) {
        Write w{v.name.c_str(), v.kind,    isInteger,
                integerValue,   realValue, sampleTime ? *sampleTime : timespec{}};
        (*current)(w);
    }
}

}  // namespace

namespace detail {
void reset_variables() {
    Table& t = table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.byName.clear();  // retired variables stay allocated in `all`
        t.writesAtReset = writesOfAll(t);
    }
    set_write_observer({});
}
}  // namespace detail

bool define_variable(const std::string& name, int kind, const std::string& ownerTask,
                     uint16_t measuredFlag) {
    if (name.empty() || kind < TVX_KIND_REAL || kind > TVX_KIND_DOUBLE) return false;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byName.find(name);
    Variable* v = nullptr;
    if (found != t.byName.end()) {
        v = found->second;
    } else {
        t.all.push_back(std::make_unique<Variable>());
        v = t.all.back().get();
        v->name = name;
        t.byName.emplace(name, v);
    }
    v->kind = kind;
    setHead(*v, ownerTask, measuredFlag);
    return true;
}

VariableState read_variable(const std::string& name) {
    Table& t = table();
    Variable* v = nullptr;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto found = t.byName.find(name);
        if (found == t.byName.end()) return {};
        v = found->second;
    }
    VariableState state;
    state.exists = true;
    state.kind = v->kind;
    state.ownerTask = taskNameOf(*v);
    state.measuredFlag = measuredFlagOf(*v);
    for (;;) {
        const uint32_t before = v->sequence.load(std::memory_order_acquire);
        state.integerValue = v->integerValue.load(std::memory_order_acquire);
        state.realValue = v->realValue.load(std::memory_order_acquire);
        state.sampleTime.tv_sec = v->sampleSeconds.load(std::memory_order_acquire);
        state.sampleTime.tv_nsec = v->sampleNanoseconds.load(std::memory_order_acquire);
        state.writes = v->writes.load(std::memory_order_acquire);
        if ((before & 1U) == 0 && v->sequence.load(std::memory_order_relaxed) == before) break;
    }
    return state;
}

std::vector<std::string> variable_names() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::vector<std::string> names;
    for (const auto& entry : t.byName) names.push_back(entry.first);
    return names;
}

uint64_t total_writes() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return writesOfAll(t) - t.writesAtReset;
}

void set_write_observer(WriteObserver fn) {
    std::lock_guard<std::mutex> guard(observerLock);
    if (!fn) {
        activeObserver.store(nullptr, std::memory_order_release);
        return;
    }
    observers.push_back(std::make_unique<WriteObserver>(std::move(fn)));
    activeObserver.store(observers.back().get(), std::memory_order_release);
}

}  // namespace tovrix_standin

using namespace tovrix_standin;

extern "C" {

TOVRIX_STANDIN_API short find_variable(const char* name, variable_id* id) {
    detail::note_call("find_variable(" + detail::quoted(name) + ")");
    const detail::FaultSetting f = detail::fault(Fault::VariableNotFound);
    if (f.active) return static_cast<short>(f.value != 0 ? f.value : 3);
    if (name == nullptr || id == nullptr) return 3;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byName.find(name);
    if (found == t.byName.end()) return 3;
    std::memset(id->bytes, 0, sizeof id->bytes);
    std::memcpy(id->bytes, &kIdMagic, sizeof kIdMagic);
    Variable* v = found->second;
    std::memcpy(id->bytes + sizeof kIdMagic, &v, sizeof v);
    return 0;
}

TOVRIX_STANDIN_API void* get_vrbl_adr(variable_id id) {
    detail::note_call("get_vrbl_adr()");
    if (detail::fault(Fault::NoVariableAddress).active) return nullptr;
    Variable* v = variableOf(id);
    return v ? static_cast<void*>(&v->realValue) : nullptr;
}

TOVRIX_STANDIN_API void daq_variable_setup(daq_variable* record, variable_id* id, void* address) {
    detail::note_call("daq_variable_setup()");
    if (record == nullptr || id == nullptr) return;
    Variable* v = variableOf(*id);
    if (v == nullptr || address == nullptr) return;
    record->kind = static_cast<int16_t>(v->kind);
    std::memcpy(record->host_private, &v, sizeof v);
    record->object = detail::fault(Fault::SetupWithoutObject).active ? nullptr : &v->head;
}

TOVRIX_STANDIN_API int set_daq_integer(daq_variable* record, int32_t value, timespec* sampleTime) {
    Variable* v = variableOf(record);
    if (v == nullptr) return -1;
    store(*v, true, value, static_cast<double>(value), sampleTime);
    return 0;
}

TOVRIX_STANDIN_API int set_daq_real(daq_variable* record, timespec* sampleTime, double value) {
    Variable* v = variableOf(record);
    if (v == nullptr) return -1;
    store(*v, false, 0, value, sampleTime);
    return 0;
}

}  // extern "C"
