#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/<target>/) and the dictionaries
(fuzz/dict/<target>.dict) of the fuzz targets. The seeds are typical
inputs of each kind: example threshold files and setting objects of each
mode, polling rounds, the control requests and a record image, encoded in
the input layout of each target. Run it from anywhere; it replaces what it writes."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

HEAD = ["环境温度", "6组设备-母线电压", "6组设备-母线电流", "6组设备-SOC", "6组设备-剩余时间",
        "6组设备-故障数", "6组设备-告警数", "6组设备-标称容量", "6组设备-核容容量", "6组设备-剩余容量",
        "6组设备-霍尔传感器", "6组设备-电流模式", "6组设备-电池节数", "6组设备-离线电池节数",
        "6组设备-在线电池节数"]
CELL_VALUES = ["内阻", "温度", "电压", "SOH", "故障告警", "充放电状态"]
ALARM_KINDS = ["掉线故障", "温度高故障", "温度低故障", "电压高故障", "电压低故障", "温度高告警",
               "温度低告警", "电压高告警", "电压低告警", "内阻高告警", "内阻低告警"]
NAME_PARTS = ["Q-ARC-6 ", "#电池", "#电池-", "Q-ARC-6 1#电池电压", "Q-ARC-6 254#电池-内阻低告警",
              "AlertArray", "更新时间"]
SETTING_KEYS = ["appSetting", "b_mode", "thresholdSetting", "SignalName", "NMAlarmID", "ID",
                "SignalNumber"] + [g + k for g in ("Up", "Up2", "Low", "Low2")
                                   for k in ("Value", "ReconverValue", "AlarmLevel")]
RULE_WORDS = ["upper", "lower", "equal", "notequal", "_high", "ALM000000003", "ABC1DEFG2HIJ"]
JSON_TOKENS = ["{", "}", "[", "]", ":", ",", "\"", "null", "true", "false", "1e3", "-0", "//", "/*",
               "*/"]
YAML_TOKENS = ["AI:", "ALARM:", ":", ": ", "\n", "  ", "- ", "~", "null", "{", "}", "[", "]", "---",
               "...", "&a", "*a", "!!str", "!!map", "#", "\"", "'", "|", ">", "? "]
INI_TOKENS = ["[AI]", "[ALARM]", "=", ";", "#", "[", "]", "\n"]


def quoted(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    out = ""
    for b in data:
        if b in (0x22, 0x5C) or b < 0x20 or b >= 0x7F:
            out += "\\x%02x" % b
        else:
            out += chr(b)
    return '"' + out + '"'


def write_dict(name, entries):
    os.makedirs(os.path.join(HERE, "dict"), exist_ok=True)
    seen = []
    for e in entries:
        if e not in seen:
            seen.append(e)
    with open(os.path.join(HERE, "dict", name + ".dict"), "w") as f:
        f.write("# Signal names, file keys and tokens of the %s target.\n" % name)
        for e in seen:
            f.write(quoted(e) + "\n")


def write_seeds(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


class Input:
    """Builds an input the way libFuzzer's FuzzedDataProvider reads it:
    bytes and strings from the front, integers from the back (the first
    byte taken is the most significant)."""

    def __init__(self):
        self.front = b""
        self.back = b""

    def integer(self, value, lo, hi):
        span = hi - lo
        count, shift = 0, 0
        while shift < 64 and (span >> shift) > 0:
            count += 1
            shift += 8
        raw = (value - lo) % (1 << (8 * count)) if count else 0
        self.back += raw.to_bytes(count, "big") if count else b""

    def u8(self, value):
        self.integer(value, 0, 255)

    def i32(self, value):
        self.integer(value, -2**31, 2**31 - 1)

    def boolean(self, value):
        self.u8(1 if value else 0)

    def raw(self, data):
        self.front += data

    def text(self, data):
        """A ConsumeRandomLengthString: backslashes doubled, ended by "\\ "."""
        self.front += data.replace(b"\\", b"\\\\") + b"\\ "

    def bytes(self):
        return self.front + self.back[::-1]


def words(*values):
    return b"".join(struct.pack("<H", v) for v in values)


# ---- threshold files: byte 0 = mode index (0 1, 1 3, 2 5) + 3 * (0 YAML, 1 INI)
ORVANE_YAML = ("AI:\n  \"6组设备-SOC\": ABC1DEFG2HIJ,SOC\nALARM:\n"
               "  \"Q-ARC-6 1#电池-掉线故障\": ALM000000001\n"
               "  \"Q-ARC-6 1#电池-温度高故障\": ALM000000002,x\n").encode()
ORVANE_INI = ("[AI]\n6组设备-SOC=ABC1DEFG2HIJ,SOC\n[ALARM]\n"
              "Q-ARC-6 1#电池-掉线故障=ALM000000001\n"
              "Q-ARC-6 1#电池-温度高故障=ALM000000002,x\n").encode()
PARDEW_YAML = "ALARM:\n  6组设备-SOC_high: ALM000000003,upper\n".encode()
PARDEW_INI = "[ALARM]\n6组设备-SOC_high=ALM000000003,upper\n".encode()
write_seeds("threshold_file", {
    "orvane_yaml": b"\x00" + ORVANE_YAML,
    "orvane_ini": b"\x03" + ORVANE_INI,
    "orvane_ini_without_alarm": b"\x03" + "[AI]\n6组设备-SOC=ABC1DEFG2HIJ,SOC\n".encode(),
    "orvane_yaml_null_values": b"\x00" + "ALARM:\n  \"Q-ARC-6 1#电池-掉线故障\":\n  x: ~\n".encode(),
    "pardew_yaml": b"\x01" + PARDEW_YAML,
    "pardew_ini": b"\x04" + PARDEW_INI,
    "limits_yaml_scalar": b"\x02" + b"just a scalar\n",
    "limits_ini_empty": b"\x05",
})
write_dict("threshold_file", YAML_TOKENS + INI_TOKENS + HEAD + CELL_VALUES + ALARM_KINDS +
           NAME_PARTS + RULE_WORDS)

# ---- setting objects: the JSON text itself
write_seeds("setting_object", {
    "empty": b"{}",
    "mode2": b'{"appSetting": {"b_mode": 2}}',
    "limits": ('{"appSetting": {"b_mode": "5"}, "thresholdSetting": {"row1": {"ID": "ALM77", '
               '"SignalName": "6组设备-SOC", "UpValue": "90", "UpReconverValue": "85", '
               '"UpAlarmLevel": "2", "LowValue": 10, "LowReconverValue": 15, '
               '"LowAlarmLevel": 3}}}').encode(),
    "pardew": ('{"appSetting": {"b_mode": 3}, "thresholdSetting": {"ALM000000003": '
               '{"SignalName": "SOC high", "NMAlarmID": "0601", "ID": "3", '
               '"SignalNumber": 1}}}').encode(),
    "pardew_array": b'{"appSetting": {"b_mode": 3}, "thresholdSetting": [1]}',
})
write_dict("setting_object", JSON_TOKENS + SETTING_KEYS + HEAD + NAME_PARTS + RULE_WORDS)

# ---- Modbus answers: byte mode, then operations (see the target)
READS = [1, 124] + [125] * 10 + [20]


def round_ops(inp, fill):
    inp.u8(0)  # RefreshStatus
    for i, count in enumerate(READS):
        inp.u8(2)  # an answer of the awaited size
        inp.integer(0, -1, 1)
        inp.raw(words(*[(fill + i + k) & 0xFFFF for k in range(count)]))


modbus = {}
for mode_index, mode in enumerate((1, 3, 5, 2)):
    inp = Input()
    inp.u8(mode_index)
    round_ops(inp, 7 * mode)
    modbus["round_mode%d" % mode] = inp.bytes()
inp = Input()
inp.u8(0)
inp.u8(0)  # RefreshStatus, then a short and a long answer, a failure
inp.u8(1); inp.integer(0, 0, 300)
inp.u8(2); inp.integer(1, -1, 1); inp.raw(words(25, 99))
inp.u8(1); inp.integer(123, 0, 300); inp.raw(words(*range(123)))
inp.u8(4)
inp.u8(5); inp.boolean(False); inp.integer(4, 4, 24); inp.raw(words(222, 55))
inp.u8(7)
inp.u8(5); inp.boolean(True); inp.integer(8, 4, 24); inp.raw(words(6604, 1, 2, 3))
inp.u8(7)
modbus["writes_and_faults"] = inp.bytes()
write_seeds("modbus_answers", modbus)
write_dict("modbus_answers", [b"\x10\x00", b"\xff\xff", b"\x00\x00", b"\x7d\x00", b"\x14\x00"])

# ---- control requests: byte mode, bool round, then requests (see the target)
CODES = [206, 210, 310, 320, 801, 803, 0, 5, 205, 207, 209, 211, 309, 311, 319, 321, 800, 802,
         804, -1, -206]


def request(inp, code, data, out_size, negative_length=None, answer=None):
    inp.u8(CODES.index(code))
    if answer is None:
        inp.integer(1, 0, 7)
    else:
        inp.integer(0, 0, 7)
        inp.boolean(answer == "echo")
        if answer != "echo":
            inp.integer(len(answer), 0, 3)
            inp.integer(answer[0] if answer else 0, 0, 65535)
    if code in (310, 320):
        inp.text(data)
    else:
        inp.integer(len(data), 0, 40)
        inp.raw(data)
    if negative_length is None:
        inp.integer(1, 0, 15)
    else:
        inp.integer(0, 0, 15)
        inp.integer(negative_length, 1, 1 << 30)
    if out_size < 0:
        inp.u8(-out_size)
    elif out_size == 1 << 20:
        inp.u8(202)  # the length the last 801 needed
    else:
        inp.u8(out_size + 16)


control = {}
for mode_index, mode in enumerate((1, 3, 5, 2)):
    inp = Input()
    inp.u8(mode_index)
    inp.boolean(True)
    request(inp, 206, words(222, 55), 0)
    request(inp, 5, b"", 8, answer="echo")
    request(inp, 210, words(6604, 1, 2, 3), 4)
    request(inp, 802, b"", 3)
    request(inp, 310, b'{"signal_id":"a17"}', 32)
    request(inp, 320, b"{", 32)
    request(inp, 310, b"[" * 1100, 32)
    request(inp, 320, b"x", 8, negative_length=1)
    request(inp, 801, b"", 1 << 20)
    request(inp, 801, b"", 10)
    request(inp, 803, b"", 8)
    request(inp, 803, b"", 3)
    control["requests_mode%d" % mode] = inp.bytes()
inp = Input()
inp.u8(1)
inp.boolean(False)
request(inp, 801, b"", 5)
request(inp, 210, b"\x01\x00\x02", 0)
request(inp, 206, words(7, 0xFFFF), -1)
request(inp, 311, b"", 4, answer=[0xFFFF])
control["no_round"] = inp.bytes()
# Nesting at the device's bound and one past it, with brackets in a string
# and a comment that nest nothing.
inp = Input()
inp.u8(2)
inp.boolean(False)
request(inp, 310, b"[" * 64 + b"0" + b"]" * 64, 8)
request(inp, 310, b"[" * 65 + b"0" + b"]" * 65, 8)
request(inp, 310, b'["[[[[" /* {{{{ */, 1] [[[[', 8)
control["nesting_bound"] = inp.bytes()
write_seeds("control_requests", control)
write_dict("control_requests", JSON_TOKENS + ["signal_id", "a17", "\\", "*/", "\n"])

# ---- cache images: byte mode, byte how, byte text size, int address size, image
RECORD = bytearray(2801)
struct.pack_into("<I", RECORD, 0, 1)
struct.pack_into("<H", RECORD, 4, 25)
struct.pack_into("<HHHHH", RECORD, 6 + 2 * 94, 0, 5352, 1234, 95, 125)
struct.pack_into("<HHHHH", RECORD, 254, 350, 2512, 3312, 98, 0x0043)
struct.pack_into("<HBBBBB", RECORD, 2794, 2024, 3, 5, 9, 7, 2)


def image_seed(mode_index, how, text_size, address_size, image):
    inp = Input()
    inp.u8(mode_index)
    inp.u8(how)
    inp.u8(text_size)
    inp.integer(address_size, -1, 12)
    inp.raw(bytes(image))
    return inp.bytes()


cache = {}
for mode_index, mode in enumerate((1, 3, 5, 2)):
    cache["record_mode%d" % mode] = image_seed(mode_index, 0, 10, 8, RECORD)
cache["padded"] = image_seed(0, 1, 12, 4, RECORD[:100])
cache["string"] = image_seed(1, 3, 250, 3, RECORD)
cache["short"] = image_seed(2, 0, 0, -1, RECORD[:2800])
long_length = Input()
long_length.u8(3); long_length.u8(2); long_length.u8(0); long_length.integer(8, -1, 12)
long_length.i32(2802)
long_length.raw(bytes(RECORD))
cache["length_2802"] = long_length.bytes()
write_seeds("cache_image", cache)
write_dict("cache_image", [b"\xff\xff", b"\x00\x00", b"\xe8\x07", b"\xf1\x0a"])
