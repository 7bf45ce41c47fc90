#include "corvane/service/CrashPoint.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {

namespace {

struct TCrashAt {
  std::string Step;
  long Count = 1;
  std::atomic<long> Reached{0};
  TCrashAt() {
    const char* v = std::getenv("CORVANE_CRASH_AT");
    if (!v || !*v) return;
    Step = v;
    if (const auto colon = Step.find(':'); colon != std::string::npos) {
      Count = std::strtol(Step.c_str() + colon + 1, nullptr, 10);
      Step.resize(colon);
    }
  }
};

TCrashAt& CrashAt() {
  static TCrashAt at;
  return at;
}

}  // namespace

void CrashPoint(const char* Step) {
  TCrashAt& at = CrashAt();
  if (at.Step.empty() || at.Step != Step) return;
  if (++at.Reached == at.Count) ::raise(SIGKILL);
}

bool SyncFault() {
  static const long nth = [] {
    const char* v = std::getenv("CORVANE_FAIL_SYNC");
    return v && *v ? std::strtol(v, nullptr, 10) : 0L;
  }();
  static std::atomic<long> reached{0};
  return nth > 0 && ++reached == nth;
}

namespace {

// The default VFS's files behind one that fails a sync when asked.
struct TFaultFile {
  sqlite3_file Base;
  sqlite3_file* Real;
};

sqlite3_vfs* realVfs = nullptr;
std::string faultFile;

sqlite3_file* RealOf(sqlite3_file* f) { return reinterpret_cast<TFaultFile*>(f)->Real; }

int FaultClose(sqlite3_file* f) { return RealOf(f)->pMethods->xClose(RealOf(f)); }
int FaultRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return RealOf(f)->pMethods->xRead(RealOf(f), p, n, at); }
int FaultWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  return RealOf(f)->pMethods->xWrite(RealOf(f), p, n, at);
}
int FaultTruncate(sqlite3_file* f, sqlite3_int64 n) { return RealOf(f)->pMethods->xTruncate(RealOf(f), n); }
int FaultSync(sqlite3_file* f, int flags) {
  if (::unlink(faultFile.c_str()) == 0) return SQLITE_IOERR_FSYNC;
  return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
int FaultFileSize(sqlite3_file* f, sqlite3_int64* n) { return RealOf(f)->pMethods->xFileSize(RealOf(f), n); }
int FaultLock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xLock(RealOf(f), l); }
int FaultUnlock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xUnlock(RealOf(f), l); }
int FaultCheckReserved(sqlite3_file* f, int* r) { return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), r); }
int FaultControl(sqlite3_file* f, int op, void* a) { return RealOf(f)->pMethods->xFileControl(RealOf(f), op, a); }
int FaultSectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int FaultCharacteristics(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }

// Version 1: no shared memory, so SQLite keeps to the rollback journal.
const sqlite3_io_methods faultMethods = {1,         FaultClose,  FaultRead,       FaultWrite,
                                         FaultTruncate, FaultSync, FaultFileSize, FaultLock,
                                         FaultUnlock,   FaultCheckReserved, FaultControl, FaultSectorSize,
                                         FaultCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr};

int FaultOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  auto* ff = reinterpret_cast<TFaultFile*>(f);
  ff->Real = reinterpret_cast<sqlite3_file*>(ff + 1);
  ff->Base.pMethods = nullptr;
  const int rc = realVfs->xOpen(realVfs, name, ff->Real, flags, outFlags);
  if (ff->Real->pMethods) ff->Base.pMethods = &faultMethods;
  (void)vfs;
  return rc;
}

}  // namespace

void InstallDatabaseSyncFault() {
  const char* v = std::getenv("CORVANE_FAIL_DB_SYNC");
  if (!v || !*v || realVfs) return;
  faultFile = v;
  realVfs = sqlite3_vfs_find(nullptr);
  static sqlite3_vfs vfs = *realVfs;
  vfs.iVersion = 1;
  vfs.zName = "corvane-fault";
  vfs.szOsFile = static_cast<int>(sizeof(TFaultFile)) + realVfs->szOsFile;
  vfs.xOpen = FaultOpen;
  sqlite3_vfs_register(&vfs, 1);
}

}  // namespace corvane
