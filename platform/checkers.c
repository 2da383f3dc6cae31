/*
 * The parts of the checkers' support that are calls: finding a checker at start
 * and the ring of held blocks. Both run only once or only in a checked run.
 */
#include "checkers.h"

#include <pthread.h>

/* How many released blocks a checked run holds back. */
#define QUARANTINE 256

/* memcheck answers its own requests with -1; other tools and native runs give 0. */
#define MEMCHECK_ANSWER (-1)

int checker_present(void) {
#if CHECK_MEMCHECK
    static char probe;
    if ((long)VALGRIND_MAKE_MEM_DEFINED(&probe, 1) == MEMCHECK_ANSWER) {
        return 1;
    }
#endif
    return CHECK_ASAN;
}

/* A checked run holds released blocks back before they are used again, as the
 * checkers do with their own malloc, so that a use after release is caught even
 * after later blocks of the same size were taken. One ring for all threads: a
 * checked run is slow anyway. */
static pthread_mutex_t quarantine_lock = PTHREAD_MUTEX_INITIALIZER;
static void *quarantine[QUARANTINE];
static size_t quarantine_next;

void *hold_back(void *block) {
    pthread_mutex_lock(&quarantine_lock);
    void *oldest = quarantine[quarantine_next];
    quarantine[quarantine_next] = block;
    quarantine_next = (quarantine_next + 1) % QUARANTINE;
    pthread_mutex_unlock(&quarantine_lock);
    return oldest;
}
