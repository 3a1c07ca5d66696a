// What reaches standard error: the tool's own lines, the library routines'
// announcements only when asked (--verbose), and a live progress line on a
// terminal.
//
// startErrorStream, first thing in main, puts a pipe in place of standard
// error and forks a small process that copies the pipe to the real standard
// error line by line.  It drops exactly the routines' announcements
// ("lmrcImageCalcArea Start", "Astigmatism N") unless showRoutineMessages has
// been called, and passes every other byte as it came: a sanitizer's report,
// a crash message, the tool's messages.  Being a process of its own, it goes
// on copying after the tool dies, so whatever the tool wrote before it died
// arrives.  On a terminal it also draws the progress line, clearing it for
// every other line and drawing it again after, so lines of several threads
// never run into it.
//
// Progress and the announcement switch travel on a second pipe, never mixed
// with the bytes written to standard error (which may be an image written to
// /dev/stderr).  A switch made before a routine runs is seen before the
// routine's lines: the filter reads that pipe first whenever lines arrive.
//
// finishErrorStream, before the tool ends, gives the tool its real standard
// error back (for anything written at exit, a leak report included) and waits
// until the filter has copied everything.  When no pipe or process can be
// had, standard error stays as it is and everything shows.
#pragma once

#include <string>

namespace mrcops {

void startErrorStream();
void finishErrorStream();

// The library routines' announcements pass from now on (--verbose).
void showRoutineMessages();

// Whether the real standard error is a terminal.
bool errorIsTerminal();

// The live progress line (on a terminal; nothing otherwise): set, or removed.
void showProgressLine(const std::string& text);
void clearProgressLine();

}  // namespace mrcops
