// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>

// The one writer every program's output goes through: a buffer over a
// descriptor that the caller handed down and shares with its other
// processes, blocking or not. Nothing here allocates (but a formatted line
// longer than a line buffer), so output goes on when memory has run out.
//
// How long a write may wait for a reader that lags, in milliseconds. Output
// that is the program's answer waits as a blocking write would; output that
// reports on the work waits a bounded time, or not at all: it then goes
// through a file description of our own (below), never the caller's, whose
// flags stay as they are.
constexpr int waitAsLongAsItTakes = -1;
constexpr int waitNever = 0;

// When buffered bytes are written, as the C library's streams do it: at
// once, at the end of each line (a terminal), or a block at a time.
enum class Buffering { none, lines, blocks };

// The most a writer holds: a block, and room for the lines that come while
// a reader that lags takes the block.
constexpr std::size_t writerCapacity = 8192 + 1024;
// The block of a stream buffered by blocks, as the C library's standard
// output writes to a pipe or file.
constexpr std::size_t writerBlock = 8192;

// A route that never waits for a reader: how a write that may not wait
// reaches the file.
enum class Route {
  unknown,  // not looked at yet
  direct,   // a regular file or a block device: the descriptor itself
  socket,   // send() without waiting, on the descriptor itself
  own,      // a pipe, FIFO, terminal or other device: our own open of it
  shared,   // no own open possible, but the caller's is non-blocking
  none,     // a descriptor that may block and no way around it: not now
};

// Static writers are all zero until openWriter, so that their buffers take
// no room in the program file.
struct Writer {
  int fd;
  Buffering buffering;
  int waitMs;
  // The line that tells, where lines were lost, how many ("%u"); the writer
  // goes on after it. Without one, the first loss ends the writer's output:
  // what followed would read as complete.
  const char* lossNote;
  std::size_t block;  // Buffering::blocks: written once this much is held

  bool failed;      // without a loss note: something was lost, nothing more is written
  unsigned lost;    // with a loss note: lines lost since the last note
  Route route;
  int routeFd;      // Route::own: the descriptor of our own open
  unsigned kind;    // the descriptor's file type (st_mode's S_IFMT), once looked at
  std::size_t used;
  char buffer[writerCapacity];
};

// Sets the writer up on `fd`, nothing written yet. The writer must be zeroed
// (static, or `{}`) before its first setup.
void openWriter(Writer& out, int fd, Buffering buffering, int waitMs,
                const char* lossNote = nullptr, std::size_t block = writerBlock);

// Buffering::lines on a terminal, Buffering::blocks otherwise, as the C
// library chooses for standard output.
Buffering bufferingFor(int fd);

// Adds bytes (a line, or a piece of one) and writes as the buffering asks.
void put(Writer& out, const char* bytes, std::size_t count);
void put(Writer& out, const char* text);
// printf's formatting, our own writing.
void putFormatted(Writer& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Looks for a way to write to `out.fd` that never waits for a reader, ahead
// of the first write that may not wait. The caller's open file description
// is shared with its other processes: its flags are never touched. A pipe,
// FIFO or terminal is opened again through /proc, non-blocking, which gives
// an open file description of our own on the same file; a socket takes a
// flag per send. Looked for again at each such write while there is none
// (no /proc, a FIFO whose reader is away): the write then keeps its bytes,
// or loses them.
void findRoute(Writer& out);

// Writes what is held, waiting as the writer's waitMs allows. True when
// everything put so far has gone out.
bool flush(Writer& out);

// CLOCK_MONOTONIC in milliseconds, for bounds shared by several writes.
long long monotonicMs();
