/* The library's process-wide log (NVX_UDP_Log*) and its display mirror.
 *
 * Lines go to one file per day, "<base path>.YYYYMMDD", written by one writer thread about once a
 * second; callers only queue lines (at most 1,024 pending; more are dropped). Each line is
 * "[LEVEL][YYYYMMDDhhmmss.mmm]message" followed by "\r\n", at most 1,020 bytes. Level words: 0 INFO,
 * 1 WARN, 2 ERRO, any other value OTHE. NVX_UDP_Init starts the log beside the host program
 * ("Quorlan.log", 31 days) when it is not running yet. */
#ifndef QLTERMINAL_NVX_LOG_H
#define QLTERMINAL_NVX_LOG_H

#include <stdint.h>

#include "qlterminal/ql_export.h"

QL_BEGIN_DECLS

#define NVX_LOG_INFO 0
#define NVX_LOG_WARN 1
#define NVX_LOG_ERRO 2

/* Starts the log. The base path has at most 502 characters; days_to_keep below 5 counts as 5 (files
 * 6 to 15 days older than that are deleted at each change of day). 0 on success and when the log
 * is already running (the first path stays); -1 when today's file cannot be opened for appending or
 * the writer cannot be started. */
QL_API int32_t NVX_UDP_LogInit(const char* base_path, int32_t days_to_keep);
/* Queues one line with the caller's text taken literally (never as a format). 0 when queued; -1
 * when the log is not running or closing, the text is null or longer than 990 characters, or the
 * queue is full. */
QL_API int32_t NVX_UDP_LogWrite(int32_t level, const char* text);
/* Writes what is pending and stops the writer. 0. */
QL_API int32_t NVX_UDP_LogClose(void);

/* The display mirror stands in for a multi-line edit control: the library keeps the control's text,
 * appends every written line and "\n" to it, and when text plus line would exceed 10,000 bytes first
 * removes the first (text length + line length - 5,000) bytes. After each change text_changed
 * receives the whole text (not NUL-terminated beyond length; valid during the call only). It runs on
 * the log writer thread: hand the text to your own user-interface thread. */
typedef void (*NVXDispEventCallback)(void* context, const char* text, int32_t length);
typedef struct NVXDispEventControl {
    NVXDispEventCallback text_changed;
    void* context;
} NVXDispEventControl;

/* Starts mirroring into a fresh, empty text (the control is copied); null stops it. When this
 * returns, no earlier callback is still running (unless called from inside the callback). 0. */
QL_API int32_t NVX_UDP_SetDispEventControl(const NVXDispEventControl* control);

QL_END_DECLS

#endif
