#include "tools/task_program/run_error.h"

#include "xcp_master/a2l_syntax.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/odt_packing.h"
#include "xcp_master/xcp_protocol.h"
#include "xcp_master/xcp_session.h"

namespace xcptask {
namespace {

// The slave's address after what went wrong, as CONNECT's failures have always named it.
std::string fromSlave(const std::string& where) { return where.empty() ? "" : " from " + where; }
std::string toSlave(const std::string& where) { return where.empty() ? "" : " (to " + where + ")"; }

}  // namespace

RunError runErrorOf(const std::exception_ptr& failure, int otherCode, const std::string& where) {
    try {
        std::rethrow_exception(failure);
    } catch (const RunError& e) {
        return e;
    } catch (const XcpTimeout& e) {
        return {kExitLostConnection,
                std::string("lost connection: ") + e.what() + fromSlave(where)};
    } catch (const XcpSendError& e) {
        return {kExitLostConnection, std::string("lost connection: ") + e.what() + toSlave(where)};
    } catch (const A2lError& e) {
        return {kExitConfiguration, e.what()};
    } catch (const PlanError& e) {
        return {kExitConfiguration, e.what()};
    } catch (const PackingError& e) {
        return {kExitConfiguration, e.what()};
    } catch (const SlaveCapabilityError& e) {
        return {kExitConfiguration, e.what()};
    } catch (const XcpCommandError& e) {
        return {kExitConfiguration, e.what()};
    } catch (const xcp::XcpProtocolError& e) {
        return {kExitConfiguration, e.what()};
    } catch (const std::exception& e) {
        return {otherCode, e.what()};
    }
}

RunError connectErrorOf(const std::exception_ptr& failure, const std::string& where) {
    try {
        std::rethrow_exception(failure);
    } catch (const XcpCommandError& e) {
        if (e.command == xcp::CONNECT && e.errorCode == xcp::ERR_ACCESS_DENIED) {
            return {kExitConfiguration, "another master holds the session of the slave at " +
                                            where +
                                            ": it refused CONNECT with ERR_ACCESS_DENIED (0x24)"};
        }
    } catch (...) {
    }
    return runErrorOf(failure, kExitInternal, where);
}

RunError statusErrorOf(const std::exception_ptr& failure, const std::string& why,
                       const std::string& where) {
    try {
        std::rethrow_exception(failure);
    } catch (const RunError& e) {
        return e;
    } catch (const XcpSendError& e) {
        return {kExitLostConnection, "lost connection: " + why + e.what() + toSlave(where)};
    } catch (const XcpTimeout& e) {
        return {kExitLostConnection, "lost connection: " + why + e.what() + fromSlave(where)};
    } catch (const XcpCommandError& e) {
        if (e.errorCode == xcp::ERR_ACCESS_DENIED) {
            return {kExitLostConnection,
                    "lost the measurement: another master took over the session of the slave (it "
                    "refused GET_STATUS with ERR_ACCESS_DENIED (0x24))"};
        }
        return {kExitConfiguration, why + "asking the slave for its status failed: " + e.what()};
    } catch (const std::exception& e) {
        return {kExitConfiguration, why + "asking the slave for its status failed: " + e.what()};
    }
}

bool isTimeout(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const XcpTimeout&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace xcptask
