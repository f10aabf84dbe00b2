#pragma once

namespace testing_support {

// A loopback TCP port that was free a moment ago. It is picked below the kernel's range for
// outgoing connections, so that no client of a test running beside this one takes the port
// before the program under test binds it. Fails with std::runtime_error.
int free_port();

// Whether something accepts connections on 127.0.0.1:`port`.
bool port_open(int port);

}  // namespace testing_support
