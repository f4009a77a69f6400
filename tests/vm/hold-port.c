// hold-port: another program on a printer port, for the real-kernel tests. Opens the ppdev device,
// claims the port (exclusively with "exclusive"), says "holding" on standard output and keeps the
// claim until it is killed, as a program that drives the port would.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: hold-port /dev/parportN [exclusive]\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    if (argc > 2 && strcmp(argv[2], "exclusive") == 0 && ioctl(fd, PPEXCL) < 0) {
        perror("PPEXCL");
        return 1;
    }
    if (ioctl(fd, PPCLAIM) < 0) {
        perror("PPCLAIM");
        return 1;
    }
    printf("holding\n");
    fflush(stdout);
    for (;;)
        pause();
}
