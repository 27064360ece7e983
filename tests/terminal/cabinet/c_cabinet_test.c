/* The cabinet from a C program through QLTerminal.h only, against quorlan-host and quorlan-storage
 * started here (their paths are the two arguments): browse, change and share a remote folder, and
 * an offline file that survives a restart of the storage terminal. Exits 0 when every check holds;
 * prints each failed check. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "QLTerminal.h"

/* Counts failed checks; main's exit status is 1 when any failed. */
static int failures = 0;

/* Same statement-safe, non-aborting check as in the other C test: print, count, carry on. */
#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

/* wait_event polls WAIT_SECONDS * 100 times with 10 ms pauses, so each wait gives up after roughly
   40 seconds. */
#define WAIT_SECONDS 40

static void pause_ms(long ms) {
    /* Splits milliseconds into seconds and nanoseconds; 1500 gives {1, 500000000}. */
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* ---- processes ------------------------------------------------------------------------------- */

typedef struct Child {
    pid_t pid;
    FILE* out;
} Child;

/* argv[0] is the program path; the child's stdout becomes a pipe the parent reads line by line. A
   failed pipe returns pid -1 and no stream. */
static Child start(char* const argv[]) {
    Child c = {-1, NULL};
    int fds[2];
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(fds[1]);
    c.out = fdopen(fds[0], "r");
    return c;
}

/* Reads lines until one starts with `prefix`; copies it to `line`. */
static int wait_line(Child* c, const char* prefix, char* line, size_t size) {
    /* Blocks on fgets; end of file (the child exited or closed stdout) ends the search with 0, and
       lines longer than `size` arrive in pieces. */
    while (c->out && fgets(line, (int)size, c->out))
        if (strncmp(line, prefix, strlen(prefix)) == 0) return 1;
    return 0;
}

/* Resets pid and stream, so a second stop on the same Child does nothing. */
static void stop(Child* c) {
    if (c->pid > 0) {
        kill(c->pid, SIGTERM);
        waitpid(c->pid, NULL, 0);
    }
    if (c->out) fclose(c->out);
    c->pid = -1;
    c->out = NULL;
}

/* ---- events ---------------------------------------------------------------------------------- */

typedef struct Event {
    FileMessageHead head;
    /* Room for the event's data after the header; longer events are cut to this size. */
    unsigned char body[2048];
} Event;

typedef int (*Match)(const Event* e, void* arg);

/* Takes events until `match` accepts one; 0 when the time ran out. */
static int wait_event(UdpInstance* in, Match match, void* arg) {
    for (int i = 0; i < WAIT_SECONDS * 100; ++i) {
        unsigned char buffer[sizeof(Event)];
        int32_t length = (int32_t)sizeof buffer;
        /* A non-zero result is taken as no event yet, so the loop pauses and polls again. */
        if (QLFILE_QueryRequest(in, buffer, &length) != 0) {
            pause_ms(10);
            continue;
        }
        Event e;
        memset(&e, 0, sizeof e);
        /* The copy is capped at the struct size and the rest stays zero, so string compares on the
           body always meet a terminator. */
        memcpy(&e, buffer, (size_t)length < sizeof e ? (size_t)length : sizeof e);
        /* Events the matcher rejects are dropped, not held, so one wait can consume events a later
           wait would have wanted. */
        if (match(&e, arg)) return 1;
    }
    return 0;
}

static int is_roots(const Event* e, void* arg) {
    (void)arg;
    return e->head.type == QLCAB_EVENT_ROOTS;
}

/* A listing of the directory `arg`, or the storage terminal's refusal to list it. */
static int is_listing(const Event* e, void* arg) {
    /* A change reply with command 110 for this path is the storage terminal's refusal to list it,
       and also ends the wait; list_dir then sees no listing and returns -1. */
    if (e->head.type == QLCAB_EVENT_CHANGE) {
        CabinetChangeReply r;
        memcpy(&r, e->body, sizeof r);
        return r.command == 110 && strncmp(r.path, (const char*)arg, sizeof r.path) == 0;
    }
    /* A listing event's body starts with the listed directory's path. */
    return e->head.type == QLCAB_EVENT_LISTING && strncmp((const char*)e->body, (const char*)arg, 256) == 0;
}

static int is_access(const Event* e, void* arg) {
    return e->head.type == QLCAB_EVENT_ACCESS && strncmp((const char*)e->body, (const char*)arg, 256) == 0;
}

typedef struct Change {
    int32_t command;
    const char* path;
    int32_t result; /* out */
} Change;

static int is_change(const Event* e, void* arg) {
    Change* c = (Change*)arg;
    CabinetChangeReply r;
    if (e->head.type != QLCAB_EVENT_CHANGE) return 0;
    memcpy(&r, e->body, sizeof r);
    if (r.command != c->command || strncmp(r.path, c->path, sizeof r.path) != 0) return 0;
    /* The result is handed back through the Change struct, whose -100 stays when no reply matched. */
    c->result = r.result;
    return 1;
}

typedef struct Offer {
    const char* name;
    FileRecord head; /* out */
} Offer;

static int is_offer(const Event* e, void* arg) {
    Offer* o = (Offer*)arg;
    if (e->head.type != QLFILE_EVENT_OFFER) return 0;
    /* The header is copied before the name test, so on a match the caller gets the file id and
       fields it passes to QLFILE_AcceptFile. */
    memcpy(&o->head, e->body, sizeof o->head);
    return strncmp(o->head.displayName, o->name, sizeof o->head.displayName) == 0;
}

typedef struct Ended {
    const char* id;
    int32_t type; /* out */
} Ended;

static int is_end(const Event* e, void* arg) {
    Ended* x = (Ended*)arg;
    if (strncmp(e->head.fileId, x->id, 32) != 0) return 0;
    /* Any type from QLFILE_EVENT_REFUSED to QLFILE_EVENT_FAILED ends the transfer wait; the caller
       decides from x->type whether it completed. */
    if (e->head.type < QLFILE_EVENT_REFUSED || e->head.type > QLFILE_EVENT_FAILED) return 0;
    x->type = e->head.type;
    return 1;
}

/* ---- cabinet steps ----------------------------------------------------------------------------- */

static int has_root(UdpInstance* in, const char* owner) {
    NVXLine q;
    CabinetEntry e;
    int32_t length = (int32_t)sizeof e;
    int found = 0;
    NVXLine_Init(&q, 0, 0);
    /* Lists the top "\" with 0 as the fourth argument, reading what the instance already has
       rather than waiting for a reply. */
    QLCab_ListFile(in, "\\", &q, 0, NULL);
    while (NVXLine_GetFrom(&q, &e, &length) == 0) {
        found |= strcmp(e.owner, owner) == 0 && e.kind == QLCAB_KIND_ROOT;
        /* GetFrom overwrites length with the size taken, so it is reset to the full entry size
           before each take. */
        length = (int32_t)sizeof e;
    }
    NVXLine_DestroyMembers(&q);
    return found;
}

static int wait_root(UdpInstance* in, const char* owner) {
    /* Waits for at most three roots events, rechecking after each; the final has_root gives the
       answer. */
    for (int i = 0; i < 3 && !has_root(in, owner); ++i) wait_event(in, is_roots, NULL);
    return has_root(in, owner);
}

/* Lists a directory afresh: the number of entries copied to `out`, or -1. */
static int list_dir(UdpInstance* in, const char* dir, CabinetEntry* out, int max) {
    NVXLine q;
    NVXLine_Init(&q, 0, 0);
    /* With 1 the listing is asked for afresh; any result other than 1 means the answer must be
       awaited. */
    int rc = QLCab_ListFile(in, dir, &q, 1, NULL);
    if (rc != 1) {
        if (!wait_event(in, is_listing, (void*)dir)) {
            NVXLine_DestroyMembers(&q);
            return -1;
        }
        /* After the listing or refusal event, 0 reads the stored result; a refusal leaves rc other
           than 1, and the function returns -1. */
        rc = QLCab_ListFile(in, dir, &q, 0, NULL);
    }
    int n = 0;
    CabinetEntry e;
    int32_t length = (int32_t)sizeof e;
    while (NVXLine_GetFrom(&q, &e, &length) == 0) {
        /* Entries beyond `max` are still taken from the queue but dropped, so n never exceeds
           `max`. */
        if (n < max) out[n++] = e;
        length = (int32_t)sizeof e;
    }
    NVXLine_DestroyMembers(&q);
    return rc == 1 ? n : -1;
}

static const CabinetEntry* entry_named(const CabinetEntry* entries, int n, const char* path) {
    for (int i = 0; i < n; ++i)
        if (strcmp(entries[i].path, path) == 0) return &entries[i];
    return NULL;
}

/* Waits for the answer to a change request; its result, or -100 without one. */
static int32_t answer(UdpInstance* in, int32_t command, const char* path) {
    /* Starts at -100 so a timed-out wait reports that value. */
    Change c = {command, path, -100};
    wait_event(in, is_change, &c);
    return c.result;
}

static void write_file(const char* path, size_t size, unsigned seed) {
    FILE* f = fopen(path, "wb");
    if (!f) return;
    for (size_t i = 0; i < size; ++i) {
        /* A fixed linear congruential step, so the same seed and size always give the same bytes;
           bits 16 to 23 of each state become one byte. */
        seed = seed * 1103515245u + 12345u;
        fputc((int)(seed >> 16) & 0xff, f);
    }
    fclose(f);
}

static int same_files(const char* a, const char* b) {
    FILE* x = fopen(a, "rb");
    FILE* y = fopen(b, "rb");
    int same = x && y;
    while (same) {
        int c = fgetc(x), d = fgetc(y);
        /* A file that ends first gives EOF against a byte, which differs, so files of different
           lengths never count as equal; both at EOF leaves same at 1. */
        if (c != d) same = 0;
        if (c == EOF || d == EOF) break;
    }
    if (x) fclose(x);
    if (y) fclose(y);
    return same;
}

/* Downloads `path` into `local`: 1 when the transfer completed. */
static int download(UdpInstance* in, const char* path, const char* local) {
    if (QLCab_RequestDownloadFile(in, path, local, NULL) != 0) return 0;
    Offer o;
    memset(&o, 0, sizeof o);
    /* The offer is recognised by the local file's base name: ".../back.bin" waits for "back.bin". */
    o.name = strrchr(local, '/') ? strrchr(local, '/') + 1 : local;
    if (!wait_event(in, is_offer, &o)) return 0;
    /* The local path set in the accepted header is where the file is written. */
    snprintf(o.head.localPath, sizeof o.head.localPath, "%s", local);
    QLFILE_AcceptFile(in, &o.head);
    char id[33];
    /* The id is copied into a local buffer for the end wait, which compares its first 32
       characters. */
    memcpy(id, o.head.fileId, sizeof id);
    Ended x = {id, 0};
    return wait_event(in, is_end, &x) && x.type == QLFILE_EVENT_COMPLETED;
}

static UdpInstance* log_in(uint16_t port, const char* name, const char* password) {
    UdpInstance* in = NVX_UDP_Init(0);
    CHECK(in != NULL);
    if (!in) return NULL;
    CHECK(NVX_UDP_ConnectQuorlan(in, "127.0.0.1", port, name, password, 1, 0) == 0);
    return in;
}

/* ---- the checks ------------------------------------------------------------------------------- */

static void owner_round(UdpInstance* a, const char* folder) {
    CabinetEntry entries[16];
    char local[200], back[200];
    int n;

    /* A second start on the same instance is refused with -1. */
    CHECK(QL_CAB_Start(a) == 0);
    CHECK(QL_CAB_Start(a) == -1);
    CHECK(wait_root(a, "alice"));
    CHECK(list_dir(a, "\\alice", entries, 16) >= 0);

    /* Requests that are not cabinet paths are ignored; changes elsewhere are refused. */
    CHECK(QLCab_RequestNewDir(a, "\\", NULL) == 0);
    CHECK(QLCab_RequestNewDir(a, "alice\\x", NULL) == 0);
    CHECK(QLCab_RequestDeleteFile(a, "\\bob\\x", NULL) == -1);

    CHECK(QLCab_RequestNewDir(a, "\\alice\\docs", NULL) == 0);
    /* A reply is found by the command number it carries together with the path of the request. */
    CHECK(answer(a, 104, "\\alice\\docs") == QLCAB_RESULT_DONE);
    CHECK(QLCab_RequestNewDir(a, "\\alice\\pub", NULL) == 0);
    CHECK(answer(a, 104, "\\alice\\pub") == QLCAB_RESULT_DONE);
    n = list_dir(a, "\\alice", entries, 16);
    CHECK(n == 2 && entry_named(entries, n, "\\alice\\docs") && entry_named(entries, n, "\\alice\\pub"));

    /* Identical requests are memory files with one id: each of many back to back is answered, the
     * end of the one before never takes away the next. */
    for (int i = 0; i < 25; ++i) CHECK(list_dir(a, "\\alice", entries, 16) == 2);

    /* Upload, listed with its size, downloaded byte for byte. */
    snprintf(local, sizeof local, "%s/upload.bin", folder);
    /* 200000 bytes from seed 7; the same file is compared against downloads here and in the
       sharing round. */
    write_file(local, 200000, 7);
    char id[33];
    CHECK(QLCab_RequestSendFile(a, local, "\\alice\\docs\\a.bin", id, NULL) == 0);
    CHECK(answer(a, QLCAB_COMMAND_UPLOAD_STORED, "\\alice\\docs\\a.bin") == QLCAB_RESULT_DONE);
    n = list_dir(a, "\\alice\\docs", entries, 16);
    /* n is -1 when the listing failed, so it is clamped to 0 before searching. */
    const CabinetEntry* up = entry_named(entries, n > 0 ? n : 0, "\\alice\\docs\\a.bin");
    /* A file entry carries its size as numberA and as decimal text in textA. */
    CHECK(n == 1 && up && up->kind == QLCAB_KIND_FILE && up->numberA == 200000 && strcmp(up->textA, "200000") == 0);
    snprintf(back, sizeof back, "%s/back.bin", folder);
    CHECK(download(a, "\\alice\\docs\\a.bin", back));
    CHECK(same_files(local, back));

    /* Rename, move (cut), copy, delete. */
    CHECK(QLCab_RequestRenameFile(a, "\\alice\\docs\\a.bin", "\\alice\\docs\\b.bin", NULL) == 0);
    /* The rename's reply is keyed by the old path, not the new one. */
    CHECK(answer(a, 115, "\\alice\\docs\\a.bin") == QLCAB_RESULT_DONE);
    n = list_dir(a, "\\alice\\docs", entries, 16);
    CHECK(n == 1 && entry_named(entries, n, "\\alice\\docs\\b.bin"));
    CHECK(QLCab_RequestCutPath(a, "\\alice\\docs\\b.bin", "\\alice\\pub", NULL) == 0);
    CHECK(answer(a, 119, "\\alice\\docs\\b.bin") == QLCAB_RESULT_DONE);
    CHECK(list_dir(a, "\\alice\\docs", entries, 16) == 0);
    n = list_dir(a, "\\alice\\pub", entries, 16);
    CHECK(n == 1 && entry_named(entries, n, "\\alice\\pub\\b.bin"));
    CHECK(QLCab_RequestCopyPath(a, "\\alice\\pub\\b.bin", "\\alice\\docs", NULL) == 0);
    CHECK(answer(a, 118, "\\alice\\pub\\b.bin") == QLCAB_RESULT_DONE);
    n = list_dir(a, "\\alice\\docs", entries, 16);
    CHECK(n == 1 && entry_named(entries, n, "\\alice\\docs\\b.bin"));
    CHECK(QLCab_RequestDeleteFile(a, "\\alice\\docs\\b.bin", NULL) == 0);
    CHECK(answer(a, 112, "\\alice\\docs\\b.bin") == QLCAB_RESULT_DONE);
    CHECK(list_dir(a, "\\alice\\docs", entries, 16) == 0);

    /* A directory moved, renamed and deleted. */
    CHECK(QLCab_RequestNewDir(a, "\\alice\\docs\\old", NULL) == 0);
    CHECK(answer(a, 104, "\\alice\\docs\\old") == QLCAB_RESULT_DONE);
    CHECK(list_dir(a, "\\alice\\docs", entries, 16) == 1);
    CHECK(QLCab_RequestMoveDir(a, "\\alice\\docs\\old", "\\alice", NULL) == 0);
    CHECK(answer(a, 117, "\\alice\\docs\\old") == QLCAB_RESULT_DONE);
    /* The moved directory joins docs and pub directly under \alice: three entries. */
    CHECK(list_dir(a, "\\alice", entries, 16) == 3);
    CHECK(QLCab_RequestRenameDir(a, "\\alice\\old", "\\alice\\older", NULL) == 0);
    CHECK(answer(a, 105, "\\alice\\old") == QLCAB_RESULT_DONE);
    n = list_dir(a, "\\alice", entries, 16);
    CHECK(n == 3 && entry_named(entries, n, "\\alice\\older"));
    CHECK(QLCab_RequestDeleteDir(a, "\\alice\\older", NULL) == 0);
    CHECK(answer(a, 106, "\\alice\\older") == QLCAB_RESULT_DONE);
    CHECK(list_dir(a, "\\alice", entries, 16) == 2);
}

static void sharing(UdpInstance* a, UdpInstance* b, UdpInstance* c, const char* folder) {
    CabinetEntry entries[16];
    char back[200];
    int n;

    CHECK(QLCab_RequestAddDirAccessUser(a, "\\alice\\pub", "bob", NULL) == 0);
    CHECK(answer(a, 107, "\\alice\\pub") == QLCAB_RESULT_DONE);
    /* The owner reads the access list. */
    NVXLine q;
    NVXLine_Init(&q, 0, 0);
    /* The first ask returns -1 while the list is fetched; after the access event, reading with 0
       returns 1 with the names queued. */
    CHECK(QLCab_ListDirAccessUser(a, "\\alice\\pub", &q, 1, NULL) == -1);
    CHECK(wait_event(a, is_access, "\\alice\\pub"));
    CHECK(QLCab_ListDirAccessUser(a, "\\alice\\pub", &q, 0, NULL) == 1);
    char name[32];
    int32_t length = (int32_t)sizeof name;
    CHECK(NVXLine_GetCount(&q) == 1 && NVXLine_GetFrom(&q, name, &length) == 0 && strcmp(name, "bob") == 0);
    NVXLine_DestroyMembers(&q);

    /* bob sees alice's root, the shared directory alone, and can download but not change. */
    CHECK(QL_CAB_Start(b) == 0);
    CHECK(wait_root(b, "bob"));
    CHECK(wait_root(b, "alice"));
    n = list_dir(b, "\\alice", entries, 16);
    /* bob sees only the shared directory under alice's root, not docs. */
    CHECK(n == 1 && entry_named(entries, n, "\\alice\\pub"));
    n = list_dir(b, "\\alice\\pub", entries, 16);
    CHECK(n == 1 && entry_named(entries, n, "\\alice\\pub\\b.bin"));
    snprintf(back, sizeof back, "%s/bob.bin", folder);
    CHECK(download(b, "\\alice\\pub\\b.bin", back));
    char local[200];
    snprintf(local, sizeof local, "%s/upload.bin", folder);
    CHECK(same_files(local, back));
    /* The library refuses changes from a user who only has access, returning -1 without a request. */
    CHECK(QLCab_RequestDeleteFile(b, "\\alice\\pub\\b.bin", NULL) == -1);
    CHECK(QLCab_RequestNewDir(b, "\\alice\\pub\\mine", NULL) == -1);
    /* The storage terminal refuses what the library would let through: a listing not shared. */
    CHECK(list_dir(b, "\\alice\\docs", entries, 16) == -1);

    /* carol sees her own root and nothing of alice's. */
    CHECK(QL_CAB_Start(c) == 0);
    CHECK(wait_root(c, "carol"));
    CHECK(!has_root(c, "alice"));
    NVXLine_Init(&q, 0, 0);
    /* Reading with 0 for a root carol cannot see gives -1 and queues nothing. */
    CHECK(QLCab_ListFile(c, "\\alice", &q, 0, NULL) == -1);
    CHECK(NVXLine_GetCount(&q) == 0);
    NVXLine_DestroyMembers(&q);

    /* Taken back: bob loses the root. */
    CHECK(QLCab_RequestDeleteDirAccessUser(a, "\\alice\\pub", "bob", NULL) == 0);
    CHECK(answer(a, 107, "\\alice\\pub") == QLCAB_RESULT_DONE);
    /* bob's view loses alice's root only after a roots event, so up to three such events are
       awaited. */
    for (int i = 0; i < 3 && has_root(b, "alice"); ++i) wait_event(b, is_roots, NULL);
    CHECK(!has_root(b, "alice"));
    CHECK(QL_CAB_Stop(b) == 0);
    /* Stopping twice gives -1 the second time, as starting twice does. */
    CHECK(QL_CAB_Stop(b) == -1);
}

/* alice leaves a file for dave, who is not logged in; the storage terminal restarts; dave logs in
 * and receives it. */
static void offline_file(UdpInstance* a, uint16_t port, char* const storage_argv[], Child* storage, const char* folder) {
    char local[200], back[200], line[256];
    snprintf(local, sizeof local, "%s/letter.bin", folder);
    write_file(local, 70000, 11);
    char id[33];
    /* dave has not logged in, so the file goes to storage; completion here means the upload
       reached it. */
    CHECK(QLOffLine_SendFile(a, "dave", local, id) == 0);
    Ended x = {id, 0};
    CHECK(wait_event(a, is_end, &x) && x.type == QLFILE_EVENT_COMPLETED);
    /* The storage terminal prints "offline kept" once the file is stored for its recipient. */
    CHECK(wait_line(storage, "offline kept", line, sizeof line));

    stop(storage);
    *storage = start(storage_argv);
    CHECK(wait_line(storage, "ready", line, sizeof line));

    UdpInstance* d = log_in(port, "dave", "d");
    if (!d) return;
    Offer o;
    memset(&o, 0, sizeof o);
    /* The offer dave gets names the file as a path under the sender's name. */
    o.name = "\\alice\\letter.bin";
    CHECK(wait_event(d, is_offer, &o));
    snprintf(back, sizeof back, "%s/dave.bin", folder);
    snprintf(o.head.localPath, sizeof o.head.localPath, "%s", back);
    QLFILE_AcceptFile(d, &o.head);
    Ended y = {o.head.fileId, 0};
    CHECK(wait_event(d, is_end, &y) && y.type == QLFILE_EVENT_COMPLETED);
    CHECK(same_files(local, back));
    CHECK(NVX_UDP_Destroy(d) == 0);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s QUORLAN-HOST QUORLAN-STORAGE\n", argv[0]);
        return 2;
    }
    char folder[] = "/tmp/qlterminal-cabinet-XXXXXX";
    if (mkdtemp(folder) == NULL) return 2;
    char db[600], root[600], line[256] = {0}, port_text[16];
    snprintf(db, sizeof db, "%s/host.db", folder);
    snprintf(root, sizeof root, "%s/cabinet", folder);
    char* host_argv[] = {argv[1], "--db", db, "--port", "0", "--bind", "127.0.0.1",
                         "--terminal", "alice:a", "--terminal", "bob:b", "--terminal", "carol:c",
                         "--terminal", "dave:d", "--terminal", "store:s:1:5", NULL};
    Child host = start(host_argv);
    CHECK(wait_line(&host, "quorlan-host listening", line, sizeof line));
    const char* colon = strrchr(line, ':');
    /* Without a colon the port stays 0, and the rounds below are skipped. */
    const uint16_t port = colon ? (uint16_t)atoi(colon + 1) : 0;
    snprintf(port_text, sizeof port_text, "%u", port);
    /* The storage terminal logs in as "store" with password "s", matching the host's "--terminal
       store:s:1:5" entry. */
    char* storage_argv[] = {argv[2], "--port", port_text, "--name", "store", "--password", "s", "--root", root, NULL};
    Child storage = start(storage_argv);
    CHECK(wait_line(&storage, "ready", line, sizeof line));

    UdpInstance* a = log_in(port, "alice", "a");
    UdpInstance* b = log_in(port, "bob", "b");
    UdpInstance* c = log_in(port, "carol", "c");
    /* All three logins and a known port are needed; each round depends on the ones before it. */
    if (a && b && c && port) {
        owner_round(a, folder);
        sharing(a, b, c, folder);
        offline_file(a, port, storage_argv, &storage, folder);
        CHECK(QL_CAB_Stop(a) == 0);
    }
    /* Instances are destroyed before the child processes are stopped. */
    if (a) NVX_UDP_Destroy(a);
    if (b) NVX_UDP_Destroy(b);
    if (c) NVX_UDP_Destroy(c);
    stop(&storage);
    stop(&host);
    char command[700];
    /* The folder name is single-quoted for the shell; mkdtemp names contain no quotes. */
    snprintf(command, sizeof command, "rm -rf '%s'", folder);
    if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", folder);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
