// Which failure text a system error number stands for, by the step that met it.
#include <cerrno>
#include <string_view>

#include "files/file_errors.h"

namespace sorvane {

std::string_view fileErrorText(int errorNumber, FileStep step) {
  const bool transfer = step == FileStep::Transferring;
  const bool making = step == FileStep::Opening || step == FileStep::Creating;
  switch (errorNumber) {
    case 0:
      // A write the system took only in part, with no error of its own.
      if (step == FileStep::Transferring || step == FileStep::Closing) return "Disk full";
      return "Path/File access error";
    case ENOENT:
    case ENOTDIR:
      return "Path not found";
    case EROFS:
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      // A write-protected medium, or a lock or lease held by another program.
      return "Permission denied";
    case ENOSPC:
    case EDQUOT:
      // On creating, the directory has no room for another entry.
      return making ? "Too many files" : "Disk full";
    case EIO:
      return "Device I/O error";
    case ENXIO:
    case ENODEV:
      return "Device unavailable";
    case ENOMEDIUM:
      return "Disk not ready";
    case EMEDIUMTYPE:
      return "Disk-media error";
    case ENAMETOOLONG:
      return "Bad file name";
    case EFBIG:
      // A write the file's size limit cut short (the process's or the file
      // system's): the medium is full as far as this file goes.
      return transfer ? "Disk full" : "Path/File access error";
    case EOVERFLOW:
    case ESPIPE:
    case EINVAL:
      // The positioned transfer refused the position: not a seekable file, or
      // a position outside what the file may have.
      return transfer ? "Bad record number" : "Path/File access error";
    case ENOMEM:
      return "Out of memory";
    default:
      // EACCES, EPERM, EISDIR, ELOOP, EMFILE, ENFILE, ETXTBSY and the rest.
      return "Path/File access error";
  }
}

}  // namespace sorvane
