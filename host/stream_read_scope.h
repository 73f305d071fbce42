#pragma once
// Marks a read of a streamed source (a pipe or FIFO), which blocks for as long as its writer
// stalls, perhaps for ever. The export sees a cancel only between frames, so a stop signal that
// comes while such a read waits would not be seen until the writer went on: the signal handler
// asks ReadingStream() and then ends the process at once, as a second signal does. A stop that
// came just before the read began is seen by the read instead (StopAsked): it does not wait.
namespace orx::host {

class StreamReadScope {
 public:
  // Marks nothing when `streamed` is false (a regular file's read never waits on a writer).
  explicit StreamReadScope(bool streamed);
  ~StreamReadScope();
  StreamReadScope(const StreamReadScope&) = delete;
  StreamReadScope& operator=(const StreamReadScope&) = delete;

  // Whether a stop signal came before this marked read began: the read must then not wait on
  // its writer (the export is being cancelled and ends at its next frame).
  bool StopAsked() const;

 private:
  bool marked_;
};

// Whether a thread is inside a StreamReadScope that marks; safe in a signal handler.
bool ReadingStream();
// Called by the stop signal's handler before it asks ReadingStream(): a marked read that
// begins after it sees StopAsked(), one that began before it is seen by the handler. Safe in a
// signal handler.
void NoteStopAsked();

}  // namespace orx::host
