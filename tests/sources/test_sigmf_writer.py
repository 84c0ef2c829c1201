#!/usr/bin/python3
"""Writes a SigMF pair with numpy and json alone, independent of the program's own writer.

test_sigmf_writer.py BASE DATATYPE RATE SAMPLES TONE_HZ AMPLITUDE CAPTURES_JSON
CAPTURES_JSON: [[sample_start, frequency, datetime or null], ...]
Prints how many samples have a component beyond full scale (cf32 only clips).
"""
import json
import sys

import numpy as np

base, datatype, rate, samples, tone, amplitude, captures = sys.argv[1:8]
rate = float(rate)
samples = int(samples)
tone = float(tone)
amplitude = float(amplitude)

n = np.arange(samples)
x = amplitude * np.exp(2j * np.pi * tone * n / rate)
iq = np.empty(2 * samples)
iq[0::2] = x.real
iq[1::2] = x.imag

if datatype == "ci8":
    data = np.round(iq * 127).astype(np.int8)
elif datatype == "cu8":
    data = np.round(iq * 127 + 127.5).astype(np.uint8)
elif datatype == "ci16_le":
    data = np.round(iq * 32767).astype("<i2")
elif datatype == "cf32_le":
    data = iq.astype("<f4")
else:  # anything else is written as bytes, for the refusals
    data = np.zeros(2 * samples, dtype=np.uint8)
data.tofile(base + ".sigmf-data")

capture_list = []
for start, frequency, when in json.loads(captures):
    c = {"core:sample_start": start, "core:frequency": frequency}
    if when is not None:
        c["core:datetime"] = when
    capture_list.append(c)
meta = {
    "global": {
        "core:datatype": datatype,
        "core:sample_rate": rate,
        "core:version": "1.0.0",
        "core:description": "test tone",
    },
    "captures": capture_list,
    "annotations": [],
}
with open(base + ".sigmf-meta", "w") as f:
    json.dump(meta, f, indent=2)

# Judged on the float32 values as stored.
stored = np.abs(iq.astype(np.float32)).reshape(-1, 2) > 1
print(int(np.count_nonzero(stored.any(axis=1))))
