#!/usr/bin/env python3
"""A local SMTP server for the crash-report mail tests.

    smtpsink.py OUTDIR

Listens on 127.0.0.1 on a free port (printed as "port N" on standard
output), stores each message it accepts as OUTDIR/message-N.eml (the data as
received, after SMTP's dot-unstuffing) with its envelope in
OUTDIR/message-N.env ("from" and one "to" line per recipient), and ends
when standard input closes or after 60 seconds, whichever comes first.
While a file OUTDIR/hold exists, a message's data wait unanswered (a test
holds the client in the middle of its send that way).
"""
import asyncio
import os
import socket
import sys
import threading
import time

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        while os.path.exists(os.path.join(self.outdir, "hold")):
            await asyncio.sleep(0.01)
        self.count += 1
        base = os.path.join(self.outdir, "message-%d" % self.count)
        with open(base + ".env", "w") as f:
            f.write("from %s\n" % envelope.mail_from)
            for rcpt in envelope.rcpt_tos:
                f.write("to %s\n" % rcpt)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted"


def main():
    outdir = sys.argv[1]
    # The controller checks its own port by connecting to it, so it cannot
    # take port 0: a free port is found first, and another one tried when
    # someone takes it in between.
    for attempt in range(5):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        controller = Controller(Sink(outdir), hostname="127.0.0.1", port=port)
        try:
            controller.start()
            break
        except Exception:
            if attempt == 4:
                raise
    print("port %d" % port, flush=True)
    done = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    done.wait(60)
    controller.stop()


if __name__ == "__main__":
    main()
