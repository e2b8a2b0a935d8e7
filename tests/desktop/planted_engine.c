/* A library that someone else left in a folder the program may be started
 * from. Loading it runs its constructor, which leaves the file "planted-ran"
 * in the working directory: the sign that code the user never chose ran. */

#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_engine_ran(void) {
    int fd = open("planted-ran", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close(fd);
}
