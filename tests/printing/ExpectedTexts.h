/*
 * Printing tests compare these constants whole with the messages offered while a job waits and
 * with the message of its final result. The wording must agree with the evidence beside it: texts
 * saying the job may have printed go with a result that is not known.
 */
#pragma once

// What the agent tells of a printer and of a job's end, written out here
// rather than taken from the code under test, so that a changed text fails
// the printing tests.
namespace sendora::expected {

inline constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
inline constexpr auto kPaperJam = "Waiting — clear the paper jam in your printer";
inline constexpr auto kDoorOpen = "Waiting — close the printer's door or cover";
inline constexpr auto kCheckPrinter = "Waiting — check your printer. This will print automatically when it is ready.";
// CUPS words an absent printer in two alternating ways; both must give this one text, so 40 polls
// over 120 seconds yield a single offer at 0.
inline constexpr auto kOffline =
    "Waiting for your printer — it looks offline or asleep. Turn it on or check its Wi-Fi; this will print "
    "automatically.";
inline constexpr auto kPaused = "This printer is paused on this computer — resume it in the printer settings";
// Here the queue is still enabled, so the job is waited for and not cancelled; a disabled queue
// withdraws it with kPaused.
inline constexpr auto kPausedAtPrinter =
    "Waiting — your printer is paused. Resume it on the printer itself; this will print automatically.";
inline constexpr auto kNotAccepting =
    "This printer isn't accepting jobs on this computer — let it accept jobs again in the printer settings";
// Expected for a job aborted before it began; one aborted while printing gets the longer text
// below.
inline constexpr auto kDriverFailing =
    "This printer's driver on this computer isn't working — try the Wi-Fi printer or reinstall the driver";
// A job that began and was withdrawn, or that CUPS gave up on, may be on paper in part.
inline constexpr auto kPausedMayHavePrinted =
    "This printer is paused on this computer — resume it in the printer settings. This job may already have printed, "
    "in whole or in part, so it will not be printed again on this computer.";
inline constexpr auto kDriverFailingMayHavePrinted =
    "This printer's driver on this computer isn't working — try the Wi-Fi printer or reinstall the driver. This job "
    "may already have printed, in whole or in part, so it will not be printed again on this computer.";
inline constexpr auto kCouldNotPrintDocument =
    "Your printer couldn't print this document, so the job was cancelled. This job may already have printed, in "
    "whole or in part, so it will not be printed again on this computer.";
inline constexpr auto kEndedWithErrors =
    "Your printer couldn't finish this document; part of it may have printed. Check the printer before retrying.";
// A loss the queue already showed at the first look belongs to an earlier job and doesn't lead
// here.
inline constexpr auto kNotConfirmed =
    "CUPS couldn't confirm that this job printed: the printer lost track of it. Check the printer before retrying.";
inline constexpr auto kCancelledLocally = "The job was cancelled on this computer";
inline constexpr auto kCancelledWhilePrinting =
    "The job was cancelled on this computer after it began printing, so part of it may have printed. It will not be "
    "printed again on this computer.";
// Covers a job in neither list, and one listed as completed whose record can't be found.
inline constexpr auto kNoRecordKept =
    "CUPS kept no record of how this job ended, so it may have printed. It will not be printed again on this "
    "computer.";
// Replaces the reason for withdrawing, such as kPaused, when the job is still pending after cancel
// or the pending list can't be read.
inline constexpr auto kCouldNotCancel =
    "Couldn't cancel the job on this computer — it may still print when the printer comes back.";
inline constexpr auto kNotReleased = "Could not hand the job over to CUPS. The job was cancelled.";

}  // namespace sendora::expected
