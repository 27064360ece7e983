#ifndef QLTERMINAL_EXPORT_H
#define QLTERMINAL_EXPORT_H

#ifdef __cplusplus
#define QL_EXTERN_C extern "C"
#define QL_BEGIN_DECLS extern "C" {
#define QL_END_DECLS }
#else
#define QL_EXTERN_C
#define QL_BEGIN_DECLS
#define QL_END_DECLS
#endif

#define QL_API __attribute__((visibility("default")))

/* Record sizes are checked at compile time in both languages. */
#ifdef __cplusplus
#define QL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
