/*
 * Stands in for valgrind's own header when the instruction-count driver builds the
 * platform stand-in. The stand-in turns its pool off when it runs under valgrind,
 * so that memcheck sees every block; callgrind would then count malloc's path
 * instead of the pooled one that every program runs. Seen through this header, the
 * stand-in behaves under callgrind as it does natively.
 */
#ifndef ZELBENCH_VALGRIND_BLIND_H
#define ZELBENCH_VALGRIND_BLIND_H
#define RUNNING_ON_VALGRIND 0
#endif
