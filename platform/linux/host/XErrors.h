#pragma once

namespace quellar::host {

// Makes a protocol error on an X connection of the process a line of the log instead of its end.
// Xlib's own handler prints the error and calls exit(1), and SDL's handler passes every error on
// to the one it found when its video started: a failed request (a window gone a moment before an
// event sent to it) would end the program mid-run with no word in its log. A lost connection is
// not such an error; Xlib's I/O error handler still ends the process then. Call before SDL's
// video starts; nothing happens where libX11 is missing.
void KeepXErrorsFromEndingTheProcess();

} // namespace quellar::host
