/* Uses libQLTerminal.so through QLTerminal.h only, from C: the containers, table files and the log.
 * Exits 0 when every check holds; prints each failed check. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QLTerminal.h"

/* Every failed CHECK adds one here, and main returns 1 when it is non-zero, so a run reports all
   failures instead of stopping at the first. */
static int failures = 0;

/* The do/while(0) wrapper lets CHECK stand as a single statement after an if or else; a failed
   condition prints file, line and the condition text, then carries on. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* Stored by value in the hash table under a key equal to its name, which lets the walk below check
   that each key is paired with its own record. */
typedef struct TerminalRecord {
    char name[32];
    int32_t role;
} TerminalRecord;

static void queue_checks(void) {
    NVXLine queue;
    char buffer[16];
    int32_t length;

    /* The checks expect a limit of two entries: the third add is refused with -4 and the count
       stays 2. */
    CHECK(NVXLine_Init(&queue, 2, 0) == 0);
    CHECK(NVXLine_Lock(&queue) == 0);
    CHECK(NVXLine_AddTo(&queue, "first", 5) == 0);
    CHECK(NVXLine_AddTo(&queue, "second", 6) == 0);
    CHECK(NVXLine_AddTo(&queue, "third", 5) == -4);
    CHECK(NVXLine_GetCount(&queue) == 2);
    /* Walking in place, as callers do under the lock. */
    CHECK(queue.head != NULL && queue.head->length == 5 && memcmp(queue.head->data, "first", 5) == 0);
    /* With exactly two nodes, the tail's previous link must point back at the head. */
    CHECK(queue.tail != NULL && queue.tail->previous == queue.head);
    /* The length is in/out: the buffer size goes in and the taken entry's size comes back (5 for
       "first"), so it is reset before each take. */
    length = (int32_t)sizeof buffer;
    CHECK(NVXLine_GetFrom(&queue, buffer, &length) == 0);
    CHECK(length == 5 && memcmp(buffer, "first", 5) == 0);
    /* A NULL position puts the entry in front; the earlier take left one entry, so the limit of
       two still allows this insert. */
    CHECK(NVXLine_InsertInto(&queue, NULL, "zero", 4) == 0);
    CHECK(memcmp(queue.head->data, "zero", 4) == 0);
    CHECK(NVXLine_Unlock(&queue) == 0);
    CHECK(NVXLine_DestroyMembers(&queue) == 0);
}

static void table_checks(const char* folder) {
    NVXHash table, loaded;
    TerminalRecord record = {"gateway", 10};
    void* data = NULL;
    int32_t data_length = 0;
    uint32_t bucket = 0;
    NVXLineNode* node = NULL;
    char* entry;
    char path[512];
    int count = 0;

    CHECK(NVXHash_Init(&table, 128, 1024) == 0);
    CHECK(NVXHash_Write_Lock(&table) == 0);
    /* The bucket and node outputs are filled here but not used; the walk below overwrites them
       through NVXHash_First. */
    CHECK(NVXHash_Insert(&table, "gateway", &record, (int32_t)sizeof record, &bucket, &node) == 0);
    /* The same local record is changed and inserted again; the check that "gateway" still has role
       10 relies on the table holding its own copy of the bytes. */
    record.role = 2;
    strcpy(record.name, "relay");
    CHECK(NVXHash_Insert(&table, "relay", &record, (int32_t)sizeof record, NULL, NULL) == 0);
    /* A key already present is refused with -7 and leaves the first "relay" in place. */
    CHECK(NVXHash_Insert(&table, "relay", &record, (int32_t)sizeof record, NULL, NULL) == -7);
    CHECK(NVXHash_Write_Unlock(&table) == 0);

    CHECK(NVXHash_Read_Lock(&table) == 0);
    CHECK(NVXHash_Find(&table, "gateway", &data, &data_length, NULL, NULL) == 0);
    CHECK(data_length == (int32_t)sizeof(TerminalRecord) && ((TerminalRecord*)data)->role == 10);
    CHECK(NVXHash_Get_Count(&table) == 2);
    /* bucket and node form the cursor that First starts and Next advances; each entry is the key
       string, and NVXHASH_ENTRY_DATA reaches the record stored with it. */
    for (entry = NVXHash_First(&table, &bucket, &node); entry != NULL; entry = NVXHash_Next(&table, &bucket, &node)) {
        const TerminalRecord* stored = (const TerminalRecord*)NVXHASH_ENTRY_DATA(entry);
        CHECK(strcmp(entry, stored->name) == 0);
        ++count;
    }
    CHECK(count == 2);
    snprintf(path, sizeof path, "%s/terminals.dat", folder);
    CHECK(NVXHash_SaveToFile(&table, path) == 0);
    CHECK(NVXHash_Read_Unlock(&table) == 0);

    /* Zero sizes fall back to the defaults, as the next check shows for the bucket count. */
    CHECK(NVXHash_Init(&loaded, 0, 0) == 0);
    CHECK(loaded.bucket_count == NVXHASH_DEFAULT_BUCKETS);
    CHECK(NVXHash_LoadFromFile(&loaded, path) == 0);
    CHECK(NVXHash_Find(&loaded, "relay", &data, NULL, NULL, NULL) == 0 && ((TerminalRecord*)data)->role == 2);
    /* Loading the same file again into the table that already holds its keys is expected to fail
       with -4. */
    CHECK(NVXHash_LoadFromFile(&loaded, path) == -4);
    CHECK(NVXHash_Delete(&loaded, "relay") == 0);
    /* Deleting a key that is already gone gives -2. */
    CHECK(NVXHash_Delete(&loaded, "relay") == -2);
    NVXHash_DestroyMembers(&loaded);
    NVXHash_DestroyMembers(&table);
    remove(path);
}

static int mirrored_lines = 0;

static void on_mirror(void* context, const char* text, int32_t length) {
    (void)text;
    (void)length;
    /* context carries &mirrored_lines, so each mirrored log line adds one to it. */
    ++*(int*)context;
}

static int file_contains(const char* path, const char* needle) {
    char content[8192];
    size_t n;
    FILE* f = fopen(path, "rb");
    if (f == NULL) return 0;
    /* At most 8191 bytes are read, leaving room for the terminator; text past that, or after a NUL
       byte, is not searched. */
    n = fread(content, 1, sizeof content - 1, f);
    fclose(f);
    content[n] = '\0';
    return strstr(content, needle) != NULL;
}

static void log_checks(const char* folder) {
    char base[512], today[600];
    time_t now = time(NULL);
    struct tm parts;
    NVXDispEventControl control;

    control.text_changed = on_mirror;
    control.context = &mirrored_lines;

    /* Writing before LogInit is refused with -1, and the callback is not yet set, so it does not
       count toward mirrored_lines. */
    CHECK(NVX_UDP_LogWrite(NVX_LOG_INFO, "before the start") == -1);
    snprintf(base, sizeof base, "%s/Quorlan.log", folder);
    CHECK(NVX_UDP_LogInit(base, 7) == 0);
    CHECK(NVX_UDP_SetDispEventControl(&control) == 0);
    /* The "%s" must reach the file unchanged (checked below), so the message is not treated as a
       format string. */
    CHECK(NVX_UDP_LogWrite(NVX_LOG_WARN, "from C: 100%s literal") == 0);
    /* A level outside the named ones is still written; the file is expected to hold the tag
       "[OTHE][" for it. */
    CHECK(NVX_UDP_LogWrite(9, "other level") == 0);
    CHECK(NVX_UDP_LogClose() == 0);
    CHECK(NVX_UDP_SetDispEventControl(NULL) == 0);
    /* Exactly the two writes made while the callback was registered are counted. */
    CHECK(mirrored_lines == 2);

    localtime_r(&now, &parts);
    /* The day's file is the base name plus a dot and the local date as four-digit year, then
       two-digit month and day; a tm_mon of 0 gives "01". */
    snprintf(today, sizeof today, "%s.%.4d%.2d%.2d", base, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    /* Each line ends in CRLF, and the message follows right after a closing bracket. */
    CHECK(file_contains(today, "]from C: 100%s literal\r\n"));
    CHECK(file_contains(today, "[OTHE]["));
    remove(today);
}

/* Two instances log in to a quorlan-host started here (its path is the first argument) and connect
 * to each other; one sends a packet, the other receives it. */
static void connection_checks(const char* host_program, const char* folder) {
    int out[2];
    char db[512], line[256] = {0};
    snprintf(db, sizeof db, "%s/host.db", folder);
    if (pipe(out) != 0) return;
    pid_t host = fork();
    /* In the child, stdout goes into the pipe before exec; _exit(127) keeps a failed exec from
       running the rest of the test in the child. */
    if (host == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(host_program, host_program, "--db", db, "--port", "0", "--bind", "127.0.0.1", "--terminal", "c1:one",
              "--terminal", "c2:two", (char*)NULL);
        _exit(127);
    }
    /* Closing the parent's write end lets fgets see end of file if the host exits before printing. */
    close(out[1]);
    FILE* text = fdopen(out[0], "r");
    CHECK(host > 0 && fgets(line, sizeof line, text) != NULL);
    const char* colon = strrchr(line, ':');
    CHECK(colon != NULL);
    if (host > 0 && colon != NULL) {
        /* Port 0 made the host choose a port, which its first output line gives after the last
           colon; atoi stops at the trailing newline. */
        const uint16_t port = (uint16_t)atoi(colon + 1);
        UdpInstance* a = NVX_UDP_Init(0);
        UdpInstance* b = NVX_UDP_Init(0);
        CHECK(a != NULL && b != NULL);
        /* The names and passwords match the host's "--terminal name:password" arguments. */
        CHECK(NVX_UDP_ConnectQuorlan(a, "127.0.0.1", port, "c1", "one", 1, 0) == 0);
        CHECK(NVX_UDP_ConnectQuorlan(b, "127.0.0.1", port, "c2", "two", 1, 0) == 0);
        CHECK(NVX_UDP_ConnectTerminal(a, "c2") == 0);
        CHECK(NVX_UDP_GetTerminalStatus(a, "c2") == 3);

        /* The packet is the DataPacket header, then namesLength bytes of target names ("c2"), then
           dataLength bytes of data. */
        unsigned char packet[sizeof(DataPacket) + 2 + 5];
        DataPacket head;
        memset(&head, 0, sizeof head);
        head.dataType = 1;
        head.namesLength = 2;
        head.dataLength = 5;
        memcpy(packet, &head, sizeof head);
        memcpy(packet + sizeof head, "c2", 2);
        memcpy(packet + sizeof head + 2, "hello", 5);
        CHECK(NVX_UDP_SendData(a, (const DataPacket*)packet, NULL) == 0);
        unsigned char received[256];
        int32_t length = 0;
        int got = -3;
        /* Up to 500 polls with 10 ms pauses: about 5 seconds for the packet to arrive. */
        for (int i = 0; i < 500 && got != 0; ++i) {
            length = (int32_t)sizeof received;
            got = NVX_UDP_GetData(b, received, &length);
            if (got != 0) {
                struct timespec pause = {0, 10000000};
                nanosleep(&pause, NULL);
            }
        }
        CHECK(got == 0);
        /* The received names part is expected to be 3 bytes instead of the 2 sent, while the 5
           data bytes end the packet. */
        CHECK(length == (int32_t)(sizeof head + 3 + 5));
        CHECK(got == 0 && memcmp(received + length - 5, "hello", 5) == 0);

        /* A memory file from c1 arrives in c2's memory. */
        char fileId[33];
        CHECK(QLFILE_RequestSendMemFile(a, (const uint8_t*)"hello file", 10, "c2", fileId) == 0);
        unsigned char event[sizeof(FileMessageHead) + sizeof(FileRecord)];
        int completed = 0;
        /* Up to 3000 polls of 10 ms, about 30 seconds; only the completion event for this file id
           ends the wait. */
        for (int i = 0; i < 3000 && !completed; ++i) {
            length = (int32_t)sizeof event;
            if (QLFILE_QueryRequest(b, event, &length) == 0) {
                FileMessageHead e;
                /* Copied into a local header instead of cast, since the byte buffer need not be
                   aligned for the struct. */
                memcpy(&e, event, sizeof e);
                completed = e.type == QLFILE_EVENT_COMPLETED && memcmp(e.fileId, fileId, 32) == 0;
            } else {
                struct timespec pause = {0, 10000000};
                nanosleep(&pause, NULL);
            }
        }
        CHECK(completed);
        FileRecord* record = NULL;
        /* The record stays locked until QLFILE_UnlockFileInfo, which comes before the instance is
           destroyed. */
        CHECK(QLFILE_GetAndLockFileInfo(b, fileId, &record) == 0);
        CHECK(record != NULL && record->fileSize == 10 && memcmp(record->memory, "hello file", 10) == 0);
        CHECK(QLFILE_UnlockFileInfo(b, record) == 0);
        CHECK(NVX_UDP_Destroy(a) == 0);
        CHECK(NVX_UDP_Destroy(b) == 0);
        /* SIGTERM ends the host and waitpid reaps it so no child outlives the test. */
        kill(host, SIGTERM);
        waitpid(host, NULL, 0);
    }
    fclose(text);
    /* The host's database and the ".key" file next to it are removed so rmdir in main can remove
       the folder. */
    remove(db);
    char key[520];
    snprintf(key, sizeof key, "%s.key", db);
    remove(key);
}

int main(int argc, char** argv) {
    char folder[] = "/tmp/qlterminal-c-XXXXXX";
    if (mkdtemp(folder) == NULL) {
        perror("mkdtemp");
        return 2;
    }
    queue_checks();
    table_checks(folder);
    log_checks(folder);
    if (argc > 1) connection_checks(argv[1], folder);
    /* rmdir only removes an empty folder, so each check deletes the files it made. */
    rmdir(folder);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C interface: all checks passed\n");
    return 0;
}
