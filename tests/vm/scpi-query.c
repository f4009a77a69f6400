// scpi-query: a test system's raw socket, for the real-kernel tests. Connects to 127.0.0.1:PORT,
// sends each message with its line feed and prints the one line that answers it; each message
// must hold a query. Gives up on an answer after 10 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: scpi-query PORT MESSAGE...\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("connect");
        return 1;
    }
    const struct timeval patience = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    for (int i = 2; i < argc; ++i) {
        if (dprintf(fd, "%s\n", argv[i]) < 0) {
            perror("send");
            return 1;
        }
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '\n')
            putchar(c);
        if (c != '\n') {
            fprintf(stderr, "no answer to %s\n", argv[i]);
            return 1;
        }
        putchar('\n');
    }
    close(fd);
    return 0;
}
