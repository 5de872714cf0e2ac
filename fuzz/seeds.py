#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Seeds come from the WPT URL data (../shared/testdata/wpt-url/, when present) and from the cases
of the unit tables. Reproducers of faults found by fuzzing are kept under names that say what
they are. Run again after changing it; existing files are kept, so findings stay."""
import hashlib
import json
import os
import random
import struct
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))
WPT = os.path.join(ROOT, "..", "..", "shared", "testdata", "wpt-url")
if len(sys.argv) > 1:
    WPT = sys.argv[1]
LIMIT = 64 * 1024


def put(target, data, name=None):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    if len(data) > LIMIT:
        return
    d = os.path.join(ROOT, "corpus", target)
    os.makedirs(d, exist_ok=True)
    name = name or hashlib.sha1(data).hexdigest()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def wpt(name):
    p = os.path.join(WPT, name)
    if not os.path.exists(p):
        return []
    with open(p, encoding="utf-8") as f:
        return [c for c in json.load(f) if isinstance(c, dict)]


rng = random.Random(11)

# ---- URLs
url_cases = wpt("urltestdata.json")
for c in url_cases:
    text = c["input"] + ("\n" + c["base"] if c.get("base") else "")
    try:
        put("url_parse", text)
    except UnicodeEncodeError:
        pass
for c in wpt("setters_tests.json")[:0]:
    pass
for name, text in [
    ("nul-in-label", "https://panel%00%80.velto.example/app"),
    ("nul-before-u-umlaut", "https://panel%00%C3%BCevil.velto.example/app"),
    ("special-percent-snowman", "https://%e2%98%83"),
    ("hyphen-start-non-ascii", "https://-\u00e4/x"),
    ("long-label-non-ascii", "https://" + "a" * 60 + "\u00e4/x"),
]:
    put("url_parse", text, name)

hosts = [c["input"] for c in wpt("toascii.json")]
idna = wpt("IdnaTestV2.json")
rng.shuffle(idna)
hosts += [c["input"] for c in idna[:400]]
for h in hosts:
    try:
        put("domain_to_ascii", h)
    except UnicodeEncodeError:
        pass
for name, text in [
    ("nul-in-label", b"panel%00%80.velto.example"),
    ("nul-before-u-umlaut", b"panel%00%C3%BCevil.velto.example"),
    ("raw-nul-in-label", b"panel\x00\xc3\xbcevil.velto.example"),
    ("strict-caret", "a^\u00fc".encode()),
    ("strict-backquote", b"`"),
    ("hyphen-start-non-ascii", "-\u00e4".encode()),
    ("heart", "\u2665.net".encode()),
    ("snowman-percent", b"%e2%98%83"),
    ("hyphenation-point", "www.lookout\u2027net".encode()),
    ("long-label-non-ascii", ("a" * 60 + "\u00e4").encode()),
]:
    put("domain_to_ascii", text, name)

# ---- URL patterns: a free pattern text, "\n", an address; the tail bytes build the
# structured pattern.
for c in wpt("urlpatterntestdata.json"):
    pat = c.get("pattern")
    if not (isinstance(pat, list) and pat and isinstance(pat[0], str)):
        continue
    inp = c.get("inputs")
    addr = inp[0] if isinstance(inp, list) and inp and isinstance(inp[0], str) else "https://example.com/"
    put("url_pattern", pat[0] + "\n" + addr + "".join(chr(rng.randrange(32, 127)) for _ in range(24)))
for p in ["https://panel.velto.example", "https://play.velto.example", "https://*.velto.example"]:
    for a in ["https://panel.velto.example/app", "https://a.b.velto.example:443/x?y#z", "https://velto.example/",
              "https://evil.example/", "https://panel.velto.example:8443/"]:
        put("url_pattern", p + "\n" + a + "\x00" * 8 + "\xff" * 8)

for g, l in [("main", "main"), ("velto-battle-*", "velto-battle-"), ("velto-battle-*", "velto-battle-7"),
             ("private-*", "private-x"), ("private-*", "privat"), ("*", ""), ("a*b*c", "aXbYc"), ("**a", "a"),
             ("*a*a*a*a*a*b", "a" * 40), ("main", "Main")]:
    put("label_glob", g + "\n" + l)

# ---- page messages
KEY = "k3y"


def env(cmd, body, key=KEY):
    return '{"cmd":"%s","key":"%s",%s}' % (cmd, key, body)


messages = [
    env("tts_stop", '"args":{}'),
    env("velto_open_window", '"args":{"url":"https://panel.velto.example/app?x=1","width":800.5,"height":-1,"label":null,"title":""}'),
    env("tts_speak", '"args":{"text":"\u0633\u0644\u0627\u0645 \\"q\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0000 \\u00e9","lang":"fa-IR","rate":1.5}'),
    env("velto_update_begin", '"args":{"filename":"a.exe","total":18446744073709551615}'),
    env("x", '"args":{"t":true,"f":false,"n":null,"s":"","o":{},"a":[]}'),
    env("x", '"args":{"text":"x","text":"yy"}'),
    env("x", '"args":null'), env("x", '"args":"a string"'), env("x", '"args":[1,"two",{"3":3}]'),
    env("x", '"args":-0'), env("x", '"args":1e400'), env("x", '"args":{"a":1e400}'),
    env("velto_bytes", '"raw":"AAEC/w=="'), env("velto_bytes", '"raw":""'), env("velto_bytes", '"raw":"AAE"'),
    env("velto_bytes", '"raw":5'), env("velto_bytes", '"raw":"A"'), env("velto_bytes", '"raw":"AA=A"'),
    env("", '"args":{}'),
    env("plugin:event|listen", '"args":{"event":"velto://update-progress","handler":7}'),
    env("x", '"args":{"a":' + "[" * 63 + "]" * 63 + "}"),
    env("x", '"args":{"a":' + "[" * 65 + "]" * 65 + "}"),
    env("x", '"args":{' + ",".join('"k%d":%d' % (i, i) for i in range(1030)) + "}"),
    env("x", '"args":{"text":"\\ud83d\\ude00 \\uDBFF\\uDFFF"}'),
    env("x", '"args":{"text":"\\ud800"}'),
    '{"cmd":"x","key":"k3y","args":{}} ',
    ' {"cmd":"x","key":"k3y","args":{}}',
    '{"key":"k3y","cmd":"x","args":{}}',
    '{"cmd":"x","key":"k3y"}',
    '["cmd","x"]', '"just a string"', '{"cmd":5,"key":"k3y"}', '{"cmd":"x","key":null}',
    env("x", '"args":{}', "wrong"),
]
bom_cases = [b'{"cmd":"x","key":"K","args":\xef\xbb\xbf0}', b'\xef\xbb\xbf{"cmd":"x","key":"K","args":{}}',
             b'{"cmd":"x","key":"K","args":\xef\xbb\xbf{}}', b'{"cmd":"x","key":"K","raw":\xef\xbb\xbf"AA"}']
many_objects = env("plugin:app|version", '"args":[' + ",".join(["{}"] * 16000) + "]", "wrong")
for m in messages:
    put("page_message", m)
for i, b in enumerate(bom_cases):
    put("page_message", b, "bom-before-value-%d" % i)
put("page_message", many_objects, "many-empty-objects")

routes = messages + [
    env(c, '"args":%s' % a)
    for c, a in [("plugin:app|name", "{}"), ("plugin:app|version", "{}"), ("plugin:app|register_listener", '{"event":"back","handler":3}'),
                 ("plugin:app|register_listener", '{"event":"back"}'), ("plugin:event|listen", '{"event":"e","handler":1}'),
                 ("plugin:event|unlisten", '{"event":"e","eventId":1}'), ("plugin:event|emit", '{"event":"e","payload":{"a":1}}'),
                 ("plugin:event|emit_to", '{"target":"main","event":"e"}'), ("plugin:path|join", '{"paths":["a","..","b"]}'),
                 ("plugin:path|resolve_directory", '{"directory":"AppLog","path":"x/../y"}'), ("plugin:image|new", "{}"),
                 ("plugin:nope|x", "{}"), ("plugin:app|nope", "{}"), ("resolve", '{"a":[1,2]}'), ("reject", "{}"),
                 ("drop", "{}"), ("twice", "{}"), ("unknown", "{}"), ("not_in_table", "{}")]
] + [env("resolve", '"raw":"AAEC/w=="'), env("resolve", '"raw":"@@"')]
for i, m in enumerate(routes):
    for pick in (0x04, 0x00, 0x08 | 0x01, 0x18 | 0x02, 0x38 | 0x03, 0x28):
        put("router", bytes([pick]) + m.encode())
for i, b in enumerate(bom_cases):
    put("router", b"\x04" + b.replace(b'"K"', b'"k3y"'), "bom-before-value-%d" % i)
put("router", b"\x04" + many_objects.encode(), "many-empty-objects")

for a in ['{"a":"x"}', '{"a":null}', "{}", '{"a":5}', '{"a":-5}', '{"a":2.0}', '{"a":1e3}', '{"a":18446744073709551615}',
          '{"a":18446744073709551616}', '{"a":-0}', '{"a":true}', '{"a":[]}', '{"a":{}}', '[1]', '"a"', "5", "not json",
          '{"a":"\\u00e9\\ud83d\\ude00"}', '{"a":1e400}', '{"b":1,"a":"y"}', '{"a":1,"a":2}', '{"a":0.1}']:
    put("arg_readers", a)

for cmd, a in [(0, '{"path":"/a/b.txt","ext":".txt"}'), (1, '{"path":"/a/b/"}'), (2, '{"path":".bashrc"}'),
               (3, '{"path":"a/b"}'), (4, '{"paths":["/a","..","b/","./c"]}'), (5, '{"path":"a//b/../../.."}'),
               (6, '{"paths":["x","/y","z/.."]}'), (7, '{"directory":"AppLog","path":"../x"}'), (7, '{"directory":"Runtime"}'),
               (7, '{"directory":"Nope"}'), (8, "{}"), (5, "../a/./b//"), (4, "a/b"), (0, "/"), (1, ""), (6, "."),
               (5, '{"path":5}'), (4, '{"paths":"a"}'), (4, '{"paths":[1]}')]:
    put("path_group", bytes([cmd]) + a.encode())

# ---- sign-in
TOKEN = "r" * 16
rec = lambda body: "{" + body + "}"
records = [
    rec('"v":1,"user_id":"u-1","refresh_token":"%s","updated_at":1700000000000' % TOKEN),
    rec('"v":2,"user_id":"u-1","refresh_token":"%s"' % TOKEN),
    rec('"v":1.0,"user_id":"u-1","refresh_token":"%s"' % TOKEN),
    rec('"v":"1","user_id":"u-1","refresh_token":"%s"' % TOKEN),
    rec('"v":1,"user_id":"%s","refresh_token":"%s"' % ("u" * 64, TOKEN)),
    rec('"v":1,"user_id":"%s","refresh_token":"%s"' % ("u" * 65, TOKEN)),
    rec('"v":1,"user_id":"a.b","refresh_token":"%s"' % TOKEN),
    rec('"v":1,"user_id":"u","refresh_token":"%s"' % ("+-./=_~" + "t" * 9)),
    rec('"v":1,"user_id":"u","refresh_token":"%s"' % ("t" * 4096)),
    rec('"v":1,"user_id":"u","refresh_token":"%s"' % ("t" * 4097)),
    rec('"v":1,"user_id":"u","refresh_token":"%s","x":{"y":[1,{"v":2}]}' % TOKEN),
    rec('"v":1,"user_id":"u","refresh_token":"%s","v":1' % TOKEN),
    rec('"user_id":"u","refresh_token":"%s","v":1' % TOKEN),
    rec('"v":1,"user_id":"u","refresh_token":"%s","updated_at":null' % TOKEN),
    rec('"v":1,"user_id":"u","refresh_token":"%s","updated_at":9223372036854775808' % TOKEN),
    rec('"v":1,"user_id":"u","refresh_token":"%s","updated_at":-9223372036854775808' % TOKEN),
    rec('"v":1,"user_id":"\\u0075","refresh_token":"%s"' % TOKEN),
    '[1,"u","%s"]' % TOKEN, '[1,"u","%s",5]' % TOKEN, '[1,"u"]', '[1,"u","%s",5,6]' % TOKEN,
    rec('"v":1,"user_id":"u","refresh_token":"%s"' % TOKEN) + " \n",
    rec('"v":1,"user_id":"u","refresh_token":"%s"' % TOKEN) + "{}",
    "", "null", "1", '"x"',
]
for r in records:
    put("signin_record", r)
put("signin_record", rec('"v":1,"user_id":"u","refresh_token":"%s","x":1e400' % TOKEN), "extra-member-huge-number")
put("signin_record", rec('"v":1,"user_id":"u","refresh_token":"%s","x":{"y":[1e999]}' % TOKEN), "extra-member-nested-huge-number")
put("signin_record", b"\xef\xbb\xbf" + records[0].encode(), "bom")
put("signin_record", records[0].encode() + b"\x00junk", "nul-after-record")
put("signin_record", records[0].encode()[:-1] + b"\x00}", "nul-inside-record")

for status in (0, 6, 7, 8, 9):
    for body in ['{"ticket":"%s"}' % ("t" * 16), '{"user":{"id":"u"},"token":"a","refreshToken":"b"}', "[]", '"s"',
                 "", " {} ", "{} x", '{"a":1e400}', "\ufeff{}", '{"a":"\\ud800"}']:
        put("service_reply", bytes([status, 1]) + body.encode())
put("service_reply", bytes([0, 0]) + b"{}")

for s in ["1700000000000\n", "  42  ", "+7", "-3", "", "+", "12a", "1_000", "0x10", "1.5", "9223372036854775808",
          "-9223372036854775808", "9223372036854775807\n", "\u00a042\u3000", "\u200b1", "4\n2", "-", "00012"]:
    put("signout_stamp", s)
put("signout_stamp", b"\xff12", "not-utf8")

for t, a in [("ticket-0123456789", "https://panel.velto.example/app/x?standalone=1"), ("t", "HOST?q"),
             ("a b/c", "https://HOST"), ("\u00e9", "https://HOST//a"), ("%", "https://HOST///a"), ("~._-", "https://HOST#f"),
             ("", "  https://HOST/p  "), ("x", "https://HOST?next=/a"), ("y", "https://u:p@HOST:8443/p"), ("z", "/path"),
             ("w", "mailto:x"), ("v", "\u3000https://h/\u00e9\u2028")]:
    put("handoff_url", t + "\n" + a)

# ---- the CA bundle: certificates of the system's bundle (when present), and cuts of one
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
if os.path.exists(BUNDLE):
    import base64
    with open(BUNDLE, encoding="ascii", errors="replace") as f:
        blocks = f.read().split("-----BEGIN CERTIFICATE-----")[1:]
    ders = [base64.b64decode("".join(b.split("-----END CERTIFICATE-----")[0].split())) for b in blocks]
    for d in ders[::12]:
        put("trust_bundle", d)
    if ders:
        for cut in (1, 2, 4, 9, 40, len(ders[0]) // 2, len(ders[0]) - 1):
            put("trust_bundle", ders[0][:cut])

# ---- updater, windows, speech, scripts
for s in ["QUJD", "QUI=", "QUI=!!", "QQ", "Q", "Q U\tJ\nD\r", "QUJ\x0bD", "QUJ\x0cD", "QU\u00e9JD", "", "   ", "====",
          "A" * 4000, "+/+/", "QUJD=QUJD", "-_"]:
    put("update_base64", s)

for s in ["C:\\Downloads\\Setup 1.2.exe", "../../etc/x.deb", "..setup.msi..", "dir/", "a" * 124 + ".exe", "a" * 125 + ".exe",
          "SETUP.EXE", "x.tar.gz", "....", "\u00e9\u00e9", "x.AppImage", "a/b\\c.msi", ".deb", "x.deb."]:
    put("installer_name", s)

for s in [b"\x01main", b"\x00", b"\x01", b"\x01velto-battle-1", b"\x01" + "\u00e9a\u00e9b".encode(), b"\x01" + b"x" * 60,
          b"\x01a b!c", b"\x01---", b"\x01" + b"_" * 48 + b"z"]:
    put("window_label", s)

for rate in [1.0, 0.1, 0.05, 0.0, -5.0, 0.5, 0.875, 1.125, 1.25, 1.5, 2.0, 3.0, 1e40, 1e300, -1e300, float("nan"), float("inf")]:
    for lang, text in [("fa-IR", "\u0633\u0644\u0627\u0645"), ("en_US", " hello "), ("", "x"), ("-x", "-n"),
                       ("de", " " * 400 + "a"), ("", "\U0001F600" * 401)]:
        put("speech_rules", struct.pack("<d", rate) + bytes([rng.randrange(2)]) + (lang + "\n" + text).encode())

for s in ["https://panel.velto.example/app\nfa", "\u2028\u2029\n\u0000", "\u00001\n\\", '"\'\n`${x}`', "</script>\n\r\n",
          "\u200f\u202e\ufeff\n\ue000", "\U0001F600\u0301\n\U000E0020", "a\x7f\u0085\n\u3000\u00a0"]:
    put("js_quote", s)
put("js_quote", b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xff\n\xe2\x82", "ill-formed-utf8")
