// The crash-report mail: one SMTP dialogue on a thread of its own.
//
// The endpoint is "host:port" (port 25 when none is given; the port may be
// written in decimal, 0x-hexadecimal or 0-octal). On a port other than 25
// the endpoint is the maker's relay, which expects one byte 0x08 before the
// dialogue; "smtp://host:port" names a plain SMTP server on any port. The
// dialogue: the greeting, "helo", "mail from", one "rcpt to" per address of
// the recipient list (';' between them), "data", the message, "quit". A
// reply is matched by its code followed by a blank, so a multi-line reply
// counts at its last line; an error reply never matches, and the dialogue
// then waits until the server closes or the caller gives up.
//
// The message is built so that no outside text can change what the server
// does: the body (the report, the sender's address, the user's notes) has
// its line ends made "\r\n" and every line that starts with '.' gets a
// second one, so no line of it can end the message; the header fields and
// the envelope addresses have their line breaks (and, for addresses, angle
// brackets) replaced by blanks, so none can start a new field or command.
//
// The job lives in the tail of the report buffer (the report is cut where
// it starts), so mailing a report from a damaged process needs no heap.
// ErrMailThreadKill stops the thread through a flag and by shutting its
// socket down, then waits for it; it is never killed.
#pragma once

#include <cstdint>

struct ErrMailJob;

inline constexpr uint32_t ERR_MAIL_TIMEOUT_MS = 60000;
inline constexpr const char ERR_MAIL_ENDPOINT[] = "errors.quorvane.example:6112";

// Null when the buffer has no room for the job or the thread cannot start.
ErrMailJob* ErrMailStart(const char* programBaseName, const char* endpoint, const char* title,
                         const char* file, int line, const char* notesUtf8, unsigned capacity,
                         char* reportText, bool includeReply);
// True when the dialogue has ended (or there is no job), with its exit
// code: 0 when the server took the message, 1 otherwise.
bool ErrMailThreadDone(ErrMailJob* job, uint32_t* exitCode);
// Stops the dialogue and waits for its thread; the job is gone after it.
void ErrMailThreadKill(ErrMailJob* job);

// The reply address given when the user asks for one (the signed-in
// account's), at most 127 bytes.
void ErrSetReportSender(const char16_t* address);
// The endpoint and the recipient list the dialog mails to.
void ErrSetMailEndpoint(const char* endpoint);
const char* ErrGetMailEndpoint();
void ErrSetMailRecipients(const char* recipients);
