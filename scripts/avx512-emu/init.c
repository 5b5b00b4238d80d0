// /init of the emulator's initramfs: run /prog with the arguments in /args (NUL-separated), its stdout raw on
// ttyS1 so the host gets the bytes unchanged, stderr and our markers on ttyS0, then power the machine off.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#define MAX_ARGS 1024

static int open_raw(const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return open("/dev/console", O_WRONLY);
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

static void read_args(char* buf, size_t cap, char** argv)
{
    int argc = 0;
    argv[argc++] = "/prog";
    int fd = open("/args", O_RDONLY);
    ssize_t n = fd < 0 ? 0 : read(fd, buf, cap - 1);
    if (fd >= 0) {
        close(fd);
    }
    if (n < 0) {
        n = 0;
    }
    buf[n] = '\0';
    for (ssize_t i = 0; i < n && argc < MAX_ARGS - 1; i += (ssize_t)strlen(buf + i) + 1) {
        argv[argc++] = buf + i;
    }
    argv[argc] = NULL;
}

// Booted quiet for speed; from here on let the kernel's "trap invalid opcode" lines through to stderr.
static void show_user_faults(void)
{
    int fd = open("/proc/sys/kernel/printk", O_WRONLY);
    if (fd >= 0) {
        write(fd, "7", 1);
        close(fd);
    }
}

static int run_prog(int out, int err, char** argv)
{
    char* envp[] = {"HOME=/tmp", "TMPDIR=/tmp", "PATH=/", "TERM=dumb", NULL};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        chdir("/tmp");
        execve("/prog", argv, envp);
        dprintf(2, "init: exec /prog failed\n");
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(void)
{
    mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    mount("proc", "/proc", "proc", 0, NULL);
    mount("tmpfs", "/tmp", "tmpfs", 0, NULL);
    show_user_faults();

    int out = open_raw("/dev/ttyS1");
    int err = open_raw("/dev/ttyS0");

    static char argbuf[1 << 16];
    char* argv[MAX_ARGS];
    read_args(argbuf, sizeof argbuf, argv);

    dprintf(err, "\n@@AVX512EMU-START\n");
    int code = run_prog(out, err, argv);
    tcdrain(out);
    dprintf(err, "\n@@AVX512EMU-EXIT %d\n", code);
    tcdrain(err);
    reboot(RB_POWER_OFF);
    return 0;
}
