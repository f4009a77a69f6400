/*
 * Gives fixed answers for a virtual parport tree and a virtual ppdev. Calls that would change
 * something do nothing, lookups return default values, and the device and permission calls return
 * -ENOSYS. The two classes meet in the VirtualPpdev constructor, which is handed the simulated
 * port and the tree.
 */
#include "VirtualPpdev.h"

#include <cerrno>

namespace platform {

// Not yet carried to the simulated port: every call fails.
VirtualParportTree::VirtualParportTree() = default;
VirtualParportTree::~VirtualParportTree() = default;
void VirtualParportTree::AddPort(const Port&) {}
void VirtualParportTree::RegisterDevice(unsigned, const std::string&, bool) {}
void VirtualParportTree::UnregisterDevice(unsigned, const std::string&) {}
void VirtualParportTree::SetNode(unsigned, uid_t, gid_t, unsigned) {}
void VirtualParportTree::RemoveProcTree() {}
void VirtualParportTree::LoadModule(const std::string&) {}
void VirtualParportTree::UnloadModule(const std::string&) {}
void VirtualParportTree::SetGroupFile(const std::string&) {}
void VirtualParportTree::SetPasswdFile(const std::string&) {}
NodeStatus VirtualParportTree::StatNode(const std::filesystem::path&) const {
    return {};
}
DiagnosisSources VirtualParportTree::Sources() const {
    return {};
}

VirtualPpdev::VirtualPpdev(SimulatedPort& port, VirtualParportTree& tree)
    : Hardware(port), Tree(tree) {}
VirtualPpdev::~VirtualPpdev() = default;
void VirtualPpdev::Wire(unsigned, SimulatedPort::Port) {}
void VirtualPpdev::SetOpenError(const std::string&, int) {}
void VirtualPpdev::SetDataLinesAlwaysDriven(SimulatedPort::Port, bool) {}
int VirtualPpdev::Open(const std::string&, int) {
    return -ENOSYS;
}
int VirtualPpdev::Ioctl(int, unsigned long, void*) {
    return -ENOSYS;
}
int VirtualPpdev::Close(int) {
    return -ENOSYS;
}
// Negated errno, the convention TryRaw in PortDiagnosis.cpp expects: it turns -ENOSYS into
// RawAccess::Unsupported, not Refused.
int VirtualPpdev::Ioperm(unsigned long, unsigned long, int) {
    return -ENOSYS;
}
void VirtualPpdev::Outb(std::uint8_t, std::uint16_t) {}
// All bits high, the same value the PortBackend contract sets for a port that cannot be reached.
std::uint8_t VirtualPpdev::Inb(std::uint16_t) {
    return 0xFF;
}

} // namespace platform
