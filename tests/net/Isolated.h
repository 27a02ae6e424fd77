#pragma once
#include <functional>
#include <string>

// Runs body in a child process with its own user, network and mount
// namespaces: the loopback interface is the only one there (it is brought
// up), so nothing the child does can reach another machine, and the
// child's /etc/resolv.conf names 127.0.0.1 as its only name server. Returns
// the text body returned, or a text starting with "isolation: " when the
// child could not be set up or did not finish within limitMs.
std::string runIsolated(const std::function<std::string()>& body, int limitMs);

// Whether runIsolated's answer says that this system lets no unprivileged
// process make those namespaces (unprivileged user namespaces are off);
// such a test is skipped there with that answer as the reason.
bool isolationNotPermitted(const std::string& answer);
