#pragma once
// Forking the judge's warm interpreter, the one way the judge makes a
// process: straight into new namespaces where asked, and only while the
// judge is single-threaded.

#include <sys/types.h>

#include <string>

namespace judge {

// As fork(): 0 in the child, the child's pid in the judge, -1 with errno set
// when the system refuses. `namespaces` are CLONE_NEW* flags: the child
// starts in those namespaces, PID 1 of its own PID namespace if that is one
// of them. Refuses with EDEADLK when the judge has a second thread.
pid_t fork_warm(int namespaces = 0);

// What the refusal of a fork means, for the judge's reports.
std::string fork_failure(int error);

}  // namespace judge
