// vxi11-query: a VXI-11 client as a lab's finds the instrument, for the guest's service test: asks
// rpcbind on 127.0.0.1 port 111 (the portmapper's GETPORT) where the core channel listens, makes a
// link there, writes the query given with END, reads its answer, prints it and destroys the link.
// Static and without libraries, so that the guest needs nothing beyond rpcbind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static unsigned char call[4096];
static size_t used;
static uint32_t xid = 7;

static void put(uint32_t value) {
    const uint32_t big = htonl(value);
    memcpy(call + used, &big, 4);
    used += 4;
}

static void put_opaque(const char* data, size_t size) {
    put((uint32_t)size);
    memcpy(call + used, data, size);
    used += size;
    while (used % 4 != 0)
        call[used++] = 0;
}

static void start(uint32_t program, uint32_t version, uint32_t procedure) {
    used = 4; // the record mark, filled in by finish
    put(++xid);
    put(0); // a call
    put(2);
    put(program);
    put(version);
    put(procedure);
    put(0); // no credentials
    put(0);
    put(0); // no verifier
    put(0);
}

static int receive(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t got = recv(fd, data, size, 0);
        if (got <= 0)
            return -1;
        data += got;
        size -= (size_t)got;
    }
    return 0;
}

static uint32_t word(const unsigned char* at) {
    uint32_t value;
    memcpy(&value, at, 4);
    return ntohl(value);
}

// Sends the call, reads its reply (one record) and gives the result after the accepted header.
static const unsigned char* finish(int fd, size_t* length) {
    static unsigned char reply[65536 + 512];
    const uint32_t mark = htonl(0x80000000U | (uint32_t)(used - 4));
    memcpy(call, &mark, 4);
    if (send(fd, call, used, 0) != (ssize_t)used)
        return NULL;
    size_t size = 0;
    for (int last = 0; !last;) {
        unsigned char head[4];
        if (receive(fd, head, 4) != 0)
            return NULL;
        const uint32_t fragment = word(head) & 0x7FFFFFFFU;
        last = (word(head) & 0x80000000U) != 0;
        if (size + fragment > sizeof reply || receive(fd, reply + size, fragment) != 0)
            return NULL;
        size += fragment;
    }
    // xid, reply, accepted, the verifier (flavour, empty body), success.
    if (size < 24 || word(reply) != xid || word(reply + 8) != 0 || word(reply + 20) != 0)
        return NULL;
    *length = size - 24;
    return reply + 24;
}

static int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("connect");
        exit(1);
    }
    return fd;
}

static void fail(const char* what) {
    fprintf(stderr, "vxi11-query: %s\n", what);
    exit(1);
}

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) > 1000) {
        fprintf(stderr, "usage: vxi11-query QUERY\n");
        return 2;
    }
    size_t length = 0;
    const unsigned char* result;
    int fd = connect_to(111);
    start(100000, 2, 3); // the portmapper's GETPORT
    put(0x0607AF);
    put(1);
    put(6); // TCP
    put(0);
    if ((result = finish(fd, &length)) == NULL || length < 4 || word(result) == 0)
        fail("rpcbind does not know the core channel");
    const uint16_t port = (uint16_t)word(result);
    close(fd);

    fd = connect_to(port);
    start(0x0607AF, 1, 10); // create_link
    put(1);
    put(0);
    put(0);
    put_opaque("inst0", 5);
    if ((result = finish(fd, &length)) == NULL || length < 16 || word(result) != 0)
        fail("create_link failed");
    const uint32_t link = word(result + 4);

    char message[1002];
    snprintf(message, sizeof message, "%s\n", argv[1]);
    start(0x0607AF, 1, 11); // device_write, END
    put(link);
    put(5000);
    put(0);
    put(0x08);
    put_opaque(message, strlen(message));
    if ((result = finish(fd, &length)) == NULL || length < 8 || word(result) != 0)
        fail("device_write failed");

    start(0x0607AF, 1, 12); // device_read
    put(link);
    put(65536);
    put(5000);
    put(0);
    put(0);
    put(0);
    if ((result = finish(fd, &length)) == NULL || length < 12 || word(result) != 0 ||
        word(result + 8) > length - 12)
        fail("device_read failed");
    fwrite(result + 12, 1, word(result + 8), stdout);

    start(0x0607AF, 1, 23); // destroy_link
    put(link);
    if ((result = finish(fd, &length)) == NULL || length < 4 || word(result) != 0)
        fail("destroy_link failed");
    close(fd);
    return 0;
}
