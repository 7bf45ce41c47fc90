/* The three entry points a web extension library exports, and the request
   record the host hands to HttpExtensionProc. Plain C so that a host needs
   nothing of the library but this header.

   The host calls GetExtensionVersion once after loading the library, then
   HttpExtensionProc for each request from many threads at once, and
   TerminateExtension once before unloading it (no call may be running). */
#ifndef BREVIK_SERVICE_EXTENSIONAPI_H
#define BREVIK_SERVICE_EXTENSIONAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXT_VERSION 1u
#define EXT_DESC_LEN 256

/* Results of HttpExtensionProc. EXT_STATUS_DEFER, on a first call only
   (Deferred 0) and without an answer: the call would wait long on something
   outside, so the host calls again with the same request on a worker kept
   for such calls (Deferred 1), and the first worker is free for others. */
#define EXT_STATUS_SUCCESS 1u
#define EXT_STATUS_DEFER 2u
#define EXT_STATUS_ERROR 4u

/* TerminateExtension's flags. */
#define EXT_TERM_MUST_UNLOAD 1u

typedef struct TExtensionVersion {
  uint32_t Version;             /* filled by the library: EXT_VERSION */
  char Description[EXT_DESC_LEN];
} TExtensionVersion;

typedef struct TExtensionRequest {
  uint32_t Size;                /* sizeof(TExtensionRequest) */
  const char* Method;           /* "GET", "POST", ... */
  const char* Path;             /* the path without query, e.g. "/soap/IBrevik" */
  const char* Query;            /* without "?"; "" when none */
  const char* ContentType;      /* "" when none */
  const char* SoapAction;       /* "" when none */
  const char* Host;             /* the Host header, "" when none */
  const char* Body;
  size_t BodyLength;
  /* The library answers through this once per call: HTTP status, content
     type and body. Context is the host's. */
  void* Context;
  void (*WriteResponse)(void* Context, int Status, const char* ContentType, const char* Data, size_t Length);
  /* When the request was whole: milliseconds of the process's monotonic
     clock (CLOCK_MONOTONIC, std::chrono::steady_clock); the library's
     time-outs count from there, time queued for a worker included. */
  int64_t ArrivalMs;
  uint32_t Deferred; /* 1: the call after EXT_STATUS_DEFER */
  /* What a first call made of the request, so that the deferred call need
     not make it again. The library may set both before answering
     EXT_STATUS_DEFER; the host hands Kept back on the deferred call (the
     library may take its contents, not free it) and frees it with FreeKept
     once that call ends or is dropped. NULL when none. */
  void* Kept;
  void (*FreeKept)(void* Kept);
} TExtensionRequest;

typedef int (*TGetExtensionVersion)(TExtensionVersion* Version);
typedef uint32_t (*THttpExtensionProc)(TExtensionRequest* Request);
typedef int (*TTerminateExtension)(uint32_t Flags);

#ifdef __cplusplus
}
#endif

#endif
