// A full disk for one test: runs a body in a forked child that has a
// private mount namespace with a small tmpfs mounted on a directory. The
// host's mounts are never touched (propagation is made private before the
// mount); the tmpfs and what was written on it end with the child.
#pragma once

#include <functional>
#include <string>

namespace gwtest {

// Runs body in the child, with a tmpfs of `size` (mount's size= option) on
// directory. The child's report: what body returned ("OK", or what
// failed), "SKIP: ..." when no namespace or tmpfs could be had, or a text
// saying why the child did not report.
std::string runOnTinyDisk(const std::string& directory, const std::function<std::string()>& body,
                          const std::string& size = "64k");

// Writes to path until the file system holding it is full, to its last
// byte; false when path cannot be created.
bool fillDisk(const std::string& path);

}  // namespace gwtest
