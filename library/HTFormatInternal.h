// What the files of the HTFormat module share and no other module needs: the
// stream stack and the pumps (HTFormat.cpp) and the input socket
// (HTInputSocket.cpp).
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "HTInputSocket.h"
#include "HTStream.h"

namespace format_internal {

constexpr const char* kModule = "HTFormat.c";  // the module's name in out-of-memory reports

// Byte counts of the pumps stop growing at INT_MAX.
inline int add_count(int count, long n) { return static_cast<int>(std::min<long>(static_cast<long>(count) + n, INT_MAX)); }

// The block that the socket and text copies read into: each read takes as
// much as the socket holds up to this size, far more than the input socket's
// buffer, so that a transfer costs few reads.
constexpr size_t kCopyBlock = 64 * 1024;

// One read of the socket, retried while a signal interrupts it.
ssize_t read_retrying(int fd, char* buffer, size_t size);

// The socket copy: what the input socket (when given) holds first, then
// reads of the socket into the sink until the end of the data or until
// done (when given) says YES before a read. A read error is kept in the
// input socket.
int copy_socket(int socket, HTInputSocket* isoc, HTStream* sink, HTCopyDone* done, void* context);

}  // namespace format_internal
