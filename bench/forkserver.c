/* The ceiling of a server that forks a child per connection: the parent
   accepts and forks; the child reads the request once, writes a fixed reply
   with a 1 KiB body and exits. Nothing else is done, so no such server can
   be faster on the same machine. The parent reaps its children between
   connections (their page faults then count in its /proc stat figures).
     forkserver PORT        (listens on 127.0.0.1) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: forkserver PORT\n");
        return 2;
    }
    static char reply[2048];
    int head = snprintf(reply, sizeof reply,
                        "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Length: 1024\r\n\r\n");
    memset(reply + head, 'x', 1024);
    size_t length = (size_t)head + 1024;

    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    if (bind(s, (struct sockaddr*)&address, sizeof address) < 0 || listen(s, 128) < 0) {
        perror("forkserver");
        return 1;
    }
    for (;;) {
        int c = accept(s, NULL, NULL);
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
        if (c < 0) continue;
        if (fork() == 0) {
            char request[4096];
            (void)!read(c, request, sizeof request);
            (void)!write(c, reply, length);
            _exit(0);
        }
        close(c);
    }
}
