#!/usr/bin/env python3
"""A stand-in for a network Pluto: a small iiod server for glintwave's tests.

It speaks the text protocol of libiio 0.24's network backend, serves a
context with "ad9361-phy" and "cf-ad9361-lpc", remembers attribute writes,
logs every command as one JSON object per line and answers READBUF with a
generated complex tone (16-bit little-endian I/Q). Standard library only;
listens on 127.0.0.1 only and exits by itself once idle.

    python3 fake_iiod.py --port 0 --log FILE [--tone-hz F] [--amplitude A]
        [--fail-after N --fail-mode error|drop [--fail-errno E]]
        [--open-errno E] [--omit-device NAME] [--idle-exit S]
        [--scan-format le:S16/16>>0]
        [--stall-after N [--stall-on readbuf|write] [--stall-seconds S]]
        [--gain-modes "manual slow_attack"] [--gain-range "[-3 1 71]"]

Like the AD9361 driver, the receive channel refuses (EINVAL) a gain mode
not in its gain_control_mode_available and a hardware gain outside its
hardwaregain_available range.

The first line on stdout is "PORT <n>"; the context URI is then
"ip:127.0.0.1:<n>".
"""

import argparse
import errno
import json
import math
import os
import socket
import socketserver
import struct
import sys
import threading
import time

DTD = (
    '<!DOCTYPE context ['
    '<!ELEMENT context (device | context-attribute)*>'
    '<!ELEMENT context-attribute EMPTY>'
    '<!ELEMENT device (channel | attribute | debug-attribute | buffer-attribute)*>'
    '<!ELEMENT channel (scan-element?, attribute*)>'
    '<!ELEMENT attribute EMPTY>'
    '<!ELEMENT scan-element EMPTY>'
    '<!ELEMENT debug-attribute EMPTY>'
    '<!ELEMENT buffer-attribute EMPTY>'
    '<!ATTLIST context name CDATA #REQUIRED version-major CDATA #REQUIRED '
    'version-minor CDATA #REQUIRED version-git CDATA #REQUIRED description CDATA #IMPLIED>'
    '<!ATTLIST context-attribute name CDATA #REQUIRED value CDATA #REQUIRED>'
    '<!ATTLIST device id CDATA #REQUIRED name CDATA #IMPLIED label CDATA #IMPLIED>'
    '<!ATTLIST channel id CDATA #REQUIRED type (input|output) #REQUIRED name CDATA #IMPLIED>'
    '<!ATTLIST scan-element index CDATA #REQUIRED format CDATA #REQUIRED scale CDATA #IMPLIED>'
    '<!ATTLIST attribute name CDATA #REQUIRED filename CDATA #IMPLIED>'
    '<!ATTLIST debug-attribute name CDATA #REQUIRED>'
    '<!ATTLIST buffer-attribute name CDATA #REQUIRED>'
    ']>'
)


class Channel:
    def __init__(self, cid, output, attrs, name=None, scan_index=None):
        self.id, self.output, self.name = cid, output, name
        self.attrs = dict(attrs)
        self.scan_index = scan_index   # None: not a capture channel


class Device:
    def __init__(self, did, name, channels, attrs=None):
        self.id, self.name, self.channels = did, name, channels
        self.attrs = dict(attrs or {})
        # libiio numbers capture channels by scan index; that number is the mask bit.
        self.scan = sorted((c for c in channels if c.scan_index is not None),
                           key=lambda c: c.scan_index)
        self.words = (len(channels) + 31) // 32

    def channel(self, cid, output):
        return next((c for c in self.channels if c.id == cid and c.output == output), None)

    def enabled(self, mask):
        return [c for bit, c in enumerate(self.scan) if mask >> bit & 1]


def make_devices(omit, gain_modes="manual fast_attack slow_attack hybrid", gain_range="[-3 1 71]"):
    lo = {"frequency": "2400000000", "powerdown": "0", "external": "0"}
    phy = Device("iio:device0", "ad9361-phy", [
        Channel("voltage0", False, {
            "rf_port_select": "A_BALANCED", "filter_fir_en": "0",
            "sampling_frequency": "30720000", "gain_control_mode": "slow_attack",
            "hardwaregain": "71.000000 dB", "rf_bandwidth": "18000000",
            "rssi": "110.25 dB", "gain_control_mode_available": gain_modes,
            "hardwaregain_available": gain_range}),
        Channel("voltage0", True, {"sampling_frequency": "30720000", "rf_bandwidth": "18000000",
                                   "filter_fir_en": "0", "hardwaregain": "-10.000000 dB"}),
        Channel("altvoltage0", True, dict(lo), name="RX_LO"),
        Channel("altvoltage1", True, dict(lo), name="TX_LO"),
    ], attrs={
        "in_out_voltage_filter_fir_en": "0",
        "filter_fir_config": "FIR Rx: 0,0 Tx: 0,0",
        "rx_path_rates": "BBPLL:983040000 ADC:245760000 R2:122880000 R1:61440000 RF:30720000 RXSAMP:30720000",
        "tx_path_rates": "BBPLL:983040000 DAC:122880000 T2:61440000 T1:30720000 TF:30720000 TXSAMP:30720000",
    })
    lpc = Device("iio:device3", "cf-ad9361-lpc", [
        Channel("voltage0", False, {"calibscale": "1.000000"}, scan_index=0),
        Channel("voltage1", False, {"calibscale": "1.000000"}, scan_index=1),
    ])
    return [d for d in (phy, lpc) if d.name not in omit]


def storage_bytes(fmt):
    """Bytes one capture channel takes in a sample, from a format like le:S16/16>>0."""
    return int(fmt.split("/")[1].split(">")[0]) // 8


def context_xml(devices, scan_format):
    out = ['<?xml version="1.0" encoding="utf-8"?>', DTD,
           '<context name="network" version-major="0" version-minor="24" '
           'version-git="glintwv" description="glintwave test Pluto" >']
    for d in devices:
        out.append('<device id="%s" name="%s" >' % (d.id, d.name))
        for c in d.channels:
            out.append('<channel id="%s"%s type="%s" >' % (
                c.id, ' name="%s"' % c.name if c.name else "",
                "output" if c.output else "input"))
            if c.scan_index is not None:
                out.append('<scan-element index="%d" format="%s" />' % (
                    c.scan_index, scan_format.replace(">", "&gt;")))
            out.extend('<attribute name="%s" />' % a for a in c.attrs)
            out.append('</channel>')
        out.extend('<attribute name="%s" />' % a for a in d.attrs)
        out.append('</device>')
    out.append('</context>')
    return "".join(out).encode()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, opts):
        super().__init__(("127.0.0.1", opts.port), Handler)
        self.opts = opts
        self.devices = make_devices(opts.omit_device, opts.gain_modes, opts.gain_range)
        self.xml = context_xml(self.devices, opts.scan_format)
        self.word = storage_bytes(opts.scan_format)
        self.lock = threading.Lock()
        self.values = {}
        self.refills = 0
        self.stalled = False
        self.sample_index = 0
        self.conn_ids = 0
        self.seq = 0
        self.last = time.monotonic()
        self.clients = set()
        self.cache_key, self.cache = None, b""
        self.log_file = open(opts.log, "a", buffering=1) if opts.log else None

    def log(self, **event):
        with self.lock:
            self.seq += 1
            line = json.dumps(dict(seq=self.seq, **event))
            if self.log_file:
                self.log_file.write(line + "\n")

    def touch(self):
        self.last = time.monotonic()

    def device(self, ident):
        return next((d for d in self.devices if ident in (d.id, d.name)), None)

    @staticmethod
    def key(dev, chan, output, attr):
        # RX and TX share one sampling rate on the AD9361.
        if dev.name == "ad9361-phy" and chan == "voltage0" and attr == "sampling_frequency":
            output = None
        return (dev.name, chan, output, attr)

    def value(self, dev, chan, output, attr, table):
        with self.lock:
            return self.values.get(self.key(dev, chan, output, attr), table[attr])

    def store(self, dev, chan, output, attr, value):
        with self.lock:
            self.values[self.key(dev, chan, output, attr)] = value

    def accepts(self, dev, chan, output, attr, value):
        """The receive gain is checked against what the channel says it offers."""
        if dev.name != "ad9361-phy" or chan != "voltage0" or output:
            return True
        table = dev.channel("voltage0", False).attrs
        if attr == "gain_control_mode":
            return value in table["gain_control_mode_available"].split()
        if attr == "hardwaregain":
            try:
                low, _, high = (float(x) for x in table["hardwaregain_available"].strip("[]").split())
            except ValueError:
                return True   # a range that means nothing limits nothing
            try:
                return low <= float(value.split()[0]) <= high
            except (ValueError, IndexError):
                return False
        return True

    def rate(self):
        phy = self.device("ad9361-phy")
        if phy is None:
            return 30720000.0
        text = self.value(phy, "voltage0", False, "sampling_frequency",
                          phy.channel("voltage0", False).attrs)
        try:
            return float(text.split()[0])
        except (ValueError, IndexError):
            return 30720000.0

    def samples(self, dev, mask, count):
        """count samples of the enabled channels: I = A cos, Q = A sin of the tone."""
        chans = dev.enabled(mask)
        with self.lock:
            first = self.sample_index
            self.sample_index += count
        fs, f, a = self.rate(), self.opts.tone_hz, self.opts.amplitude
        a = min(a, (1 << (8 * self.word - 1)) - 1)
        period = 0
        if f == int(f) and fs == int(fs) and fs > 0:
            period = int(fs) // math.gcd(int(abs(f)), int(fs))
        roles = tuple(c.scan_index % 2 for c in chans)   # 0: I, 1: Q

        def block(start, n):
            w = 2 * math.pi * f / fs
            vals = []
            for k in range(start, start + n):
                ph = w * (k % period if period else k)
                iq = (round(a * math.cos(ph)), round(a * math.sin(ph)))
                vals.extend(iq[r] for r in roles)
            code = {1: "b", 2: "h", 4: "i", 8: "q"}[self.word]
            return struct.pack("<%d%s" % (len(vals), code), *vals)

        if not period or period > 1 << 18:
            return block(first, count)
        # The tone repeats every `period` samples: slice one long cached run.
        key = (fs, f, a, roles, count, period)
        with self.lock:
            if self.cache_key != key:
                self.cache_key, self.cache = key, block(0, count + period)
            cache = self.cache
        size = self.word * len(roles)
        start = (first % period) * size
        return cache[start:start + count * size]

    def drop_all(self):
        with self.lock:
            clients = list(self.clients)
        for sock in clients:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.srv = self.server
        self.sock = self.request
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = b""
        self.open = {}   # device id -> (samples, mask, mask text)
        self.paced_start = None  # monotonic time of the first paced refill
        self.paced_samples = 0
        with self.srv.lock:
            self.srv.conn_ids += 1
            self.cid = self.srv.conn_ids
            self.srv.clients.add(self.sock)
        self.srv.log(op="CONNECT", conn=self.cid)

    def finish(self):
        with self.srv.lock:
            self.srv.clients.discard(self.sock)
        self.srv.log(op="DISCONNECT", conn=self.cid)

    def recv_more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.data += chunk
        self.srv.touch()

    def line(self):
        while b"\n" not in self.data:
            self.recv_more()
        line, self.data = self.data.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def exact(self, n):
        while len(self.data) < n:
            self.recv_more()
        out, self.data = self.data[:n], self.data[n:]
        return out

    def send(self, payload):
        self.sock.sendall(payload if isinstance(payload, bytes) else payload.encode("latin-1"))
        self.srv.touch()

    def reply(self, code):
        self.send("%d\n" % code)

    def handle(self):
        try:
            while True:
                text = self.line()
                words = text.split()
                if not words:
                    continue
                op = words[0].upper()
                handler = getattr(self, "do_" + op, None)
                if handler is None:
                    self.srv.log(op=op, conn=self.cid, line=text, result=-errno.EINVAL)
                    self.reply(-errno.EINVAL)
                elif handler(words) is False:
                    break
        except (EOFError, OSError):
            pass

    def do_EXIT(self, words):
        self.srv.log(op="EXIT", conn=self.cid)
        return False

    def do_PRINT(self, words):
        self.srv.log(op="PRINT", conn=self.cid, len=len(self.srv.xml))
        self.send(b"%d\n" % len(self.srv.xml) + self.srv.xml + b"\n")

    def do_ZPRINT(self, words):
        # No zstd here, like an iiod built without it: the client falls back to PRINT.
        self.srv.log(op="ZPRINT", conn=self.cid, result=-errno.EINVAL)
        self.reply(-errno.EINVAL)

    def do_VERSION(self, words):
        self.srv.log(op="VERSION", conn=self.cid)
        self.send("0.24.glintwv\n")

    def do_TIMEOUT(self, words):
        self.srv.log(op="TIMEOUT", conn=self.cid, ms=int(words[1]) if len(words) > 1 else 0)
        self.reply(0)

    def do_SET(self, words):
        self.srv.log(op="SET", conn=self.cid, line=" ".join(words))
        self.reply(0)

    def do_GETTRIG(self, words):
        self.reply(-errno.ENOENT)

    def do_SETTRIG(self, words):
        self.reply(0)

    def target(self, words):
        """words after READ/WRITE -> (device, kind, output, channel id, attribute table, rest)."""
        dev = self.srv.device(words[0]) if words else None
        rest = words[1:]
        kind, output, chan = "device", None, None
        if dev is None:
            return None, kind, output, chan, None, rest
        table = dev.attrs
        if rest and rest[0].upper() in ("INPUT", "OUTPUT"):
            kind, output = "channel", rest[0].upper() == "OUTPUT"
            chan = rest[1] if len(rest) > 1 else None
            rest = rest[2:]
            c = dev.channel(chan, output)
            table = c.attrs if c else None
        elif rest and rest[0].upper() in ("DEBUG", "BUFFER"):
            kind, table, rest = rest[0].lower(), {}, rest[1:]
        return dev, kind, output, chan, table, rest

    def event(self, op, dev, kind, output, chan, attr, **more):
        return dict(op=op, conn=self.cid, dev=dev.name if dev else None, type=kind,
                    dir=None if output is None else ("output" if output else "input"),
                    chan=chan, attr=attr, **more)

    def do_READ(self, words):
        dev, kind, output, chan, table, rest = self.target(words[1:])
        attr = rest[0] if rest else None
        if dev is None:
            code = -errno.ENODEV
        elif table is None or attr not in table:
            code = -errno.ENOENT
        else:
            value = self.srv.value(dev, chan, output, attr, table).encode("latin-1") + b"\0"
            self.srv.log(**self.event("READ", dev, kind, output, chan, attr, result=len(value)))
            self.send(b"%d\n" % len(value) + value + b"\n")
            return
        self.srv.log(**self.event("READ", dev, kind, output, chan, attr, result=code))
        self.reply(code)

    def do_WRITE(self, words):
        dev, kind, output, chan, table, rest = self.target(words[1:])
        if not rest:
            self.reply(-errno.EINVAL)
            return
        size = int(rest[-1])
        attr = rest[0] if len(rest) > 1 else None
        value = self.exact(size).rstrip(b"\0").decode("latin-1")
        opts = self.srv.opts
        if opts.stall_on == "write" and opts.stall_after is not None:
            with self.srv.lock:
                due = self.srv.refills >= opts.stall_after
            self.stall_once(due, "WRITE")
        if dev is None:
            code = -errno.ENODEV
        elif table is None or attr not in table:
            code = -errno.ENOENT
        elif not self.srv.accepts(dev, chan, output, attr, value):
            code = -errno.EINVAL
        else:
            self.srv.store(dev, chan, output, attr, value)
            code = size
        self.srv.log(**self.event("WRITE", dev, kind, output, chan, attr, value=value,
                                  len=size, result=code))
        self.reply(code)

    def stall_once(self, due, op):
        """A receiver that stops answering: the first command once `due` is
        left unanswered for a while, then served as if nothing had happened."""
        with self.srv.lock:
            if not due or self.srv.stalled:
                return
            self.srv.stalled = True
        seconds = self.srv.opts.stall_seconds
        self.srv.log(op="STALL", conn=self.cid, cmd=op, seconds=seconds)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(0.05)
            self.srv.touch()
        self.srv.log(op="UNSTALL", conn=self.cid, cmd=op)

    def do_OPEN(self, words):
        dev = self.srv.device(words[1]) if len(words) > 1 else None
        code = 0
        if dev is None:
            code = -errno.ENODEV
        elif len(words) < 4 or len(words[3]) != 8 * dev.words:
            code = -errno.EINVAL
        elif self.srv.opts.open_errno:
            code = -self.srv.opts.open_errno
        else:
            self.open[dev.id] = (int(words[2]), int(words[3], 16), words[3])
        self.srv.log(op="OPEN", conn=self.cid, dev=dev.name if dev else None,
                     line=" ".join(words), result=code)
        self.reply(code)

    def do_CLOSE(self, words):
        dev = self.srv.device(words[1]) if len(words) > 1 else None
        code = 0 if dev and self.open.pop(dev.id, None) else -errno.EBADF
        self.srv.log(op="CLOSE", conn=self.cid, dev=dev.name if dev else None, result=code)
        self.reply(code)

    def do_READBUF(self, words):
        dev = self.srv.device(words[1]) if len(words) > 1 else None
        want = int(words[2]) if len(words) > 2 else 0
        if dev is None or dev.id not in self.open:
            self.srv.log(op="READBUF", conn=self.cid, bytes=want, result=-errno.EBADF)
            self.reply(-errno.EBADF)
            return
        samples, mask, mask_text = self.open[dev.id]
        with self.srv.lock:
            self.srv.refills += 1
            refill = self.srv.refills
        opts = self.srv.opts
        if opts.fail_after is not None and refill > opts.fail_after:
            if opts.fail_mode == "drop":
                # The network went away: every connection ends at once.
                self.srv.log(op="READBUF", conn=self.cid, dev=dev.name, bytes=want,
                             refill=refill, fault="drop", result="dropped")
                self.srv.drop_all()
                return False
            self.srv.log(op="READBUF", conn=self.cid, dev=dev.name, bytes=want,
                         refill=refill, fault="error", result=-opts.fail_errno)
            self.reply(-opts.fail_errno)
            return
        if opts.stall_on == "readbuf" and opts.stall_after is not None:
            self.stall_once(refill > opts.stall_after, "READBUF")
        size = self.srv.word * len(dev.enabled(mask))
        count = want // size if size else 0
        if count == 0:
            self.reply(0)
            return
        payload = self.srv.samples(dev, mask, count)
        if getattr(opts, "paced", False):
            # Like a real receiver: samples arrive at the sampling rate, not as fast as the link allows.
            if self.paced_start is None:
                self.paced_start, self.paced_samples = time.monotonic(), 0
            self.paced_samples += count
            due = self.paced_start + self.paced_samples / self.srv.rate()
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        # Logged before the data leaves, so that whatever the client does with
        # it on the other connection is logged after this refill.
        self.srv.log(op="READBUF", conn=self.cid, dev=dev.name, bytes=want, refill=refill,
                     result=len(payload))
        self.send(b"%d\n%s\n" % (len(payload), mask_text.encode()) + payload)
        if len(payload) < want:
            self.reply(0)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--port", type=int, default=0, help="0: any free port (printed)")
    p.add_argument("--log", help="append one JSON object per command to this file")
    p.add_argument("--tone-hz", type=float, default=100000.0)
    p.add_argument("--amplitude", type=int, default=1000)
    p.add_argument("--fail-after", type=int, default=None, help="refills served before the fault")
    p.add_argument("--fail-mode", choices=["error", "drop"], default="error")
    p.add_argument("--fail-errno", type=int, default=errno.EIO)
    p.add_argument("--open-errno", type=int, default=0, help="OPEN answers with this errno")
    p.add_argument("--omit-device", action="append", default=[])
    p.add_argument("--idle-exit", type=float, default=30.0, help="seconds without traffic")
    p.add_argument("--max-seconds", type=float, default=600.0)
    p.add_argument("--scan-format", default="le:S16/16>>0",
                   help="format of each capture channel, as iiod describes it")
    p.add_argument("--stall-after", type=int, default=None,
                   help="refills served before a command is left unanswered")
    p.add_argument("--stall-on", choices=["readbuf", "write"], default="readbuf",
                   help="the command left unanswered: the next refill or attribute write")
    p.add_argument("--stall-seconds", type=float, default=15.0,
                   help="how long that command stays unanswered")
    p.add_argument("--gain-modes", default="manual fast_attack slow_attack hybrid",
                   help="the receive channel's gain_control_mode_available")
    p.add_argument("--gain-range", default="[-3 1 71]",
                   help="the receive channel's hardwaregain_available: [min step max]")
    p.add_argument("--paced", action="store_true", help="deliver samples at the sampling rate")
    opts = p.parse_args()

    srv = Server(opts)
    print("PORT %d" % srv.server_address[1], flush=True)
    threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()
    end = time.monotonic() + opts.max_seconds
    try:
        while time.monotonic() < end and time.monotonic() - srv.last < opts.idle_exit:
            time.sleep(0.1)
    except KeyboardInterrupt:
        pass
    if srv.log_file:
        srv.log_file.close()
    # Handler threads may sit in recv(); leave without waiting for them.
    os._exit(0)


if __name__ == "__main__":
    main()
