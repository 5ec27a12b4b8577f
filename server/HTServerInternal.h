// What the files of the server's HTServer module share and no other module
// needs: the parent's signal descriptor and the signal set-up of its loop
// and of a serving process, the end of a connection, and the reaping that
// a SIGCHLD asks the parent's loop for. The files are named in HTServer.h.
#pragma once
#include <csignal>

namespace server_internal {

// The parent's signal descriptor (HTServerSignals.cpp).
extern int signal_fd;

// HTServerSignals.cpp: the signals the parent takes in its loop, the signal
// set-up of a process that serves or collects, what the handlers need
// prepared, what arrived on the parent's signal descriptor, and the end of
// a connection after its reply.
void parent_signals(sigset_t* set);
void serving_signals();
void prepare_handlers();
void take_signals(int fd);
void finish_connection(int socket);

// HTServer.cpp: reaps the children that ended, the collector among them.
void reap_children();

}  // namespace server_internal
