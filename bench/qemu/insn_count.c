/*
 * A qemu TCG plugin that counts the guest instructions executed, in all and by the
 * file they were loaded from (the program, each shared library), for qemu-user 7.2
 * (plugin API version 1). qemu ships no plugin header, so the few calls used here
 * are declared below.
 *
 *   qemu-arm -plugin ./libinsn_count.so,out=FILE  program args...
 *
 * bench/qemu/count runs it for every case of bench/ (the plugin is built by the
 * bench's cross build, with the host's compiler).
 *
 * Each translated block gets a record with its instruction count and an inline add
 * of 1 per execution; at exit the records are charged to the mapping that holds
 * their host address (qemu-user maps the guest's files into its own address space,
 * so /proc/self/maps names them). FILE (stderr without out=) gets one line per file,
 * "<instructions> <path>", and a last line "<instructions> total".
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*tb_trans_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*udata_cb)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
void *qemu_plugin_insn_haddr(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, udata_cb cb, void *userdata);

#define EXPORT __attribute__((visibility("default")))
EXPORT int qemu_plugin_version = 1;

struct block {
    uint64_t runs;
    uintptr_t host;
    uint32_t insns;
    struct block *next;
};

static struct block *blocks;
static char *out_path;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    struct block *b = calloc(1, sizeof *b);
    (void)id;
    if (b == NULL) {
        abort();
    }
    b->insns = (uint32_t)qemu_plugin_tb_n_insns(tb);
    b->host = (uintptr_t)qemu_plugin_insn_haddr(qemu_plugin_tb_get_insn(tb, 0));
    b->next = blocks;
    blocks = b;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->runs, 1);
}

struct mapping {
    uintptr_t start, end;
    char path[256];
};

/* The file-backed mappings of this process, read from /proc/self/maps. */
static size_t read_mappings(struct mapping *maps, size_t most) {
    FILE *f = fopen("/proc/self/maps", "r");
    char line[512];
    size_t n = 0;
    if (f == NULL) {
        return 0;
    }
    while (n < most && fgets(line, sizeof line, f) != NULL) {
        unsigned long start, end;
        char path[256] = "";
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %255s", &start, &end, path) >= 2) {
            maps[n].start = start;
            maps[n].end = end;
            strcpy(maps[n].path, path[0] != '\0' ? path : "[anonymous]");
            ++n;
        }
    }
    fclose(f);
    return n;
}

enum { kMostMappings = 4096, kMostFiles = 64 };

static void report(qemu_plugin_id_t id, void *userdata) {
    static struct mapping maps[kMostMappings];
    static struct {
        const char *path;
        uint64_t insns;
    } files[kMostFiles];
    size_t n_maps = read_mappings(maps, kMostMappings), n_files = 0, i;
    uint64_t total = 0;
    FILE *out = out_path != NULL ? fopen(out_path, "w") : stderr;
    (void)id;
    (void)userdata;
    for (const struct block *b = blocks; b != NULL; b = b->next) {
        const char *path = "[unknown]";
        uint64_t insns = b->runs * b->insns;
        for (i = 0; i < n_maps; ++i) {
            if (maps[i].start <= b->host && b->host < maps[i].end) {
                path = maps[i].path;
                break;
            }
        }
        for (i = 0; i < n_files && strcmp(files[i].path, path) != 0; ++i) {
        }
        if (i == n_files && n_files < kMostFiles) {
            files[n_files++].path = path;
        }
        if (i < n_files) {
            files[i].insns += insns;
        }
        total += insns;
    }
    if (out == NULL) {
        out = stderr;
    }
    for (i = 0; i < n_files; ++i) {
        fprintf(out, "%llu %s\n", (unsigned long long)files[i].insns, files[i].path);
    }
    fprintf(out, "%llu total\n", (unsigned long long)total);
    if (out != stderr) {
        fclose(out);
    }
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info, int argc,
                               char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out_path = argv[i] + 4;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, report, NULL);
    return 0;
}
