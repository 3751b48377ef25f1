// The engine: one job, from the password to the last body byte, over files
// a face has opened. Both faces (the menu's jobs, the command form) fill in
// a JobSpec and make one call per direction (the batch form has a third,
// a new key for an encrypted file); the engine derives the key and
// the stream (each a live secret, wiped before it returns), writes or reads
// and checks the header, sets room aside for the body and moves it, read
// ahead. It never ends the program and never shows anything: the watch
// reports the progress and may stop the job, and the outcome tells what
// happened and where, for each face to say in its own words.
//
// Opening the files, their names, where the output ends up and closing them
// are the face's: the engine only reads and writes the ByteFiles it is given,
// through the file layer (files/file_access.h).
//
//   JobSpec jobSpec{&input, &output, length, password};
//   const JobOutcome outcome = encryptFile(jobSpec, JobWatch{afterHeader, afterBlock, &context});
//   switch (outcome.end) { ... }
#pragma once

#include <cstdint>
#include <string_view>

#include "cipher/encrypted_file.h"
#include "files/file_access.h"

namespace sorvane {

// Which headers a decryption takes.
enum class HeaderRule : std::uint8_t {
  AnyHeader,     // the first 6 bytes, whatever they hold (a shorter file's too)
  RequireMagic,  // all 6 bytes there, "SEV" first; anything else is NotEncrypted
};

// What to read and write, and with which key.
struct JobSpec {
  ByteFile* input = nullptr;   // open, its next read at the job's first byte
  ByteFile* output = nullptr;  // open and empty, its next write at the job's first byte
  // The bytes the input holds from its position, or UNKNOWN_LENGTH for a
  // stream, which is read to its end.
  std::int64_t length = UNKNOWN_LENGTH;
  // The password's bytes, the key's source. They stay the face's: registered
  // as a live secret by it, and wiped by it after the call.
  std::string_view password;
  HeaderRule headerRule = HeaderRule::AnyHeader;  // decryption
  // Decryption: the face has read and accepted the header already
  // (readJobHeader), and the input stands at the body.
  bool headerRead = false;
  // An input of a known length that holds a byte more once the body is
  // read (a file that grew meanwhile) ends the job with InputGrew.
  bool refuseGrownInput = false;
  // Room is set aside for a body longer than this alone (0: any body).
  std::int64_t leastReserved = 0;
};

enum class JobEnd : std::uint8_t {
  Done,
  ReadFailed,    // a read of the input failed: `error`
  WriteFailed,   // a write of the output failed: `error` (ENOSPC for one taken in part)
  NotEncrypted,  // the header broke the rule of RequireMagic
  InputShrank,   // the input ended before its length said
  InputGrew,     // the input held more than its length said (refuseGrownInput)
  Stopped,       // the watch answered false before the body's end
};

// Where the job ended.
enum class JobStep : std::uint8_t {
  Header,  // at the header: nothing of the body was moved
  Body,    // in the body: `done` bytes written, the failure at `failedByte`
  Finish,  // after the body's last byte (the check for a grown input)
};

struct JobOutcome {
  JobEnd end = JobEnd::Done;
  JobStep step = JobStep::Header;
  int error = 0;                // the errno of ReadFailed and WriteFailed, else 0
  EncryptedHeader header;       // written, or read (zeros where the file ended first)
  std::int64_t total = 0;       // the body's length: UNKNOWN_LENGTH for a stream
  std::int64_t done = 0;        // body bytes that reached the output
  std::int64_t failedByte = 0;  // a failure in the body: the body byte it stands at (done + 1)

  bool failed() const { return end != JobEnd::Done && end != JobEnd::Stopped; }
};

// Reports a job's progress, on the caller's thread.
struct JobWatch {
  // Once the header is written, or read and accepted, before the body's
  // first byte: `sofar` holds the header and the body's length.
  void (*afterHeader)(void* context, const JobOutcome& sofar) = nullptr;
  // After each block that reached the output in full, with the body bytes
  // done so far and the total (UNKNOWN_LENGTH for a stream); false stops
  // the job there.
  bool (*afterBlock)(void* context, std::int64_t done, std::int64_t total) = nullptr;
  void* context = nullptr;
};

// Writes the header, then the body: the input's bytes, transformed.
JobOutcome encryptFile(const JobSpec& jobSpec, const JobWatch& watch);

// Reads the header (unless `headerRead`) and checks it by the rule, then
// writes the body: the input's bytes after the header, transformed back. An
// input shorter than the header has an empty body.
JobOutcome decryptFile(const JobSpec& jobSpec, const JobWatch& watch);

// A new key for an encrypted file in one pass: reads the header (unless
// `headerRead`) and checks it by the rule, writes a new one, then the body
// under the key of `newPassword` in place of the key of the request's
// password. The plain bytes are never written anywhere. `newPassword` stays
// the face's, as the request's password does.
JobOutcome rekeyFile(const JobSpec& jobSpec, std::string_view newPassword, const JobWatch& watch);

// The header alone, for a face that checks it before it asks for the
// password: Done (the header in the outcome), ReadFailed or NotEncrypted.
// Then decryptFile with `headerRead`.
JobOutcome readJobHeader(const JobSpec& jobSpec);

}  // namespace sorvane
