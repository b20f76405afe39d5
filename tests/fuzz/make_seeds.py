#!/usr/bin/env python3
"""Writes the seed inputs of the parser fuzz targets into tests/fixtures/fuzz/
(run again after changing a seed here). The update signature seeds are signed
with a key pair made for them alone (minisign), kept beside them."""
import json
import os
import subprocess
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fuzz")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def sse(*events, sep="\n\n"):
    return "".join("data: " + (e if isinstance(e, str) else json.dumps(e, ensure_ascii=False)) + sep for e in events)


# http_stream: one byte (API index 0..4 = cloud, anthropic, openai, gemini, openrouter; and the piece size), the body.
anthropic = sse({"type": "message_start", "message": {"usage": {"input_tokens": 10, "cache_read_input_tokens": 5}}},
                {"type": "content_block_start", "content_block": {"type": "thinking"}},
                {"type": "content_block_delta", "delta": {"type": "thinking_delta"}},
                {"type": "content_block_delta", "delta": {"type": "text_delta", "text": "<translation>Xin"}},
                {"type": "content_block_delta", "delta": {"type": "text_delta", "text": " chào</translation>"}},
                {"type": "message_delta", "usage": {"output_tokens": 7}, "delta": {"stop_reason": "end_turn"}},
                {"type": "message_stop"})
openai = sse({"type": "response.output_text.delta", "delta": "<translation>はい"},
             {"type": "response.output_text.delta", "delta": "、承知しました</translation>"},
             {"type": "response.completed", "response": {"usage": {"input_tokens": 3, "output_tokens": 4,
                                                                  "input_tokens_details": {"cached_tokens": 1}}}})
gemini = sse({"candidates": [{"content": {"parts": [{"text": "thinking", "thought": True}]}}]},
             {"candidates": [{"content": {"parts": [{"text": "<translation>OK</translation>"}]}, "finishReason": "STOP"}],
              "usageMetadata": {"promptTokenCount": 5, "candidatesTokenCount": 2}}, sep="\r\n\r\n")
openrouter = sse({"choices": [{"delta": {"reasoning": "hmm"}}]},
                 {"choices": [{"delta": {"content": "<translation>Vâng</translation>"}}]},
                 {"choices": [{"delta": {}, "finish_reason": "stop"}],
                  "usage": {"prompt_tokens": 9, "completion_tokens": 3, "prompt_tokens_details": {"cached_tokens": 2}}},
                 "[DONE]")
errors = sse({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})
write("http_stream", "cloud", bytes([0 + 5 * 3]) + anthropic.encode())
write("http_stream", "anthropic", bytes([1 + 5 * 7]) + anthropic.encode())
write("http_stream", "openai", bytes([2 + 5 * 1]) + openai.encode())
write("http_stream", "gemini_crlf", bytes([3 + 5 * 11]) + gemini.encode())
write("http_stream", "openrouter", bytes([4 + 5 * 2]) + openrouter.encode())
write("http_stream", "anthropic_error", bytes([1]) + (anthropic[:200] + errors).encode())
write("http_stream", "comments_and_ids", bytes([2 + 5 * 4]) +
      b": ping\n\nid: 7\nevent: x\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"\xe3\x81\x82\"}\r\n\r\n"
      b"data: {\"type\":\"response.output_text.delta\",\n")

# http_errors: two bytes of status, the body.
for name, status, body in [
        ("anthropic_429", 429, {"type": "error", "error": {"type": "rate_limit_error", "message": "Too many"}}),
        ("openai_401", 401, {"error": {"message": "Incorrect API key", "type": "invalid_request_error",
                                       "code": "invalid_api_key"}}),
        ("gemini_400", 400, [{"error": {"code": 400, "message": "API key not valid", "status": "INVALID_ARGUMENT"}}]),
        ("cloud_daily", 429, {"error": {"type": "daily_limit", "message": "Hết lượt hôm nay"}}),
        ("openrouter_402", 402, {"error": {"code": 402, "message": "Insufficient credits"}})]:
    code = status - 400
    write("http_errors", name, bytes([0, code]) + json.dumps(body, ensure_ascii=False).encode())
write("http_errors", "html_502", bytes([0, 102]) + b"<html><body>Bad gateway</body></html>")

# tool_events: lines of the tools' JSON output and failure texts.
write("tool_events", "claude_stream", "\n".join(json.dumps(e, ensure_ascii=False) for e in [
    {"type": "system", "subtype": "init", "model": "claude-sonnet"},
    {"type": "stream_event", "event": {"type": "content_block_delta",
                                       "delta": {"type": "text_delta", "text": "<translation>Xin"}}},
    {"type": "rate_limit_event", "rate_limit_info": {"status": "allowed_warning", "utilization": 0.9,
                                                     "resetsAt": 1760000000, "rateLimitType": "five_hour"}},
    {"type": "system", "subtype": "api_retry", "attempt": 10, "max_retries": 10, "error_status": 529,
     "error": "overloaded"},
    {"type": "result", "subtype": "success", "is_error": False, "result": "<translation>Xin chào</translation>",
     "usage": {"input_tokens": 3, "cache_read_input_tokens": 2, "output_tokens": 5}}]) + "\n")
write("tool_events", "codex_exec", "\n".join(json.dumps(e, ensure_ascii=False) for e in [
    {"type": "thread.started", "thread_id": "t"},
    {"type": "item.completed", "item": {"type": "reasoning", "text": "…"}},
    {"type": "item.completed", "item": {"type": "agent_message", "text": "<translation>はい</translation>"}},
    {"type": "item.completed", "item": {"type": "error", "message": "minor"}},
    {"type": "turn.completed", "usage": {"input_tokens": 4, "cached_input_tokens": 1, "output_tokens": 2}},
    {"type": "turn.failed", "error": {"message": "unsupported value: 'none' for reasoning.effort"}}]) + "\n")
write("tool_events", "failure_texts",
      "Error: Invalid API key · Please run /login\n"
      "You've hit your limit · resets 5pm (Asia/Tokyo)\n"
      "stream error: 429 Too Many Requests; retrying\n"
      "Unsupported value: 'minimal' is not supported with the 'gpt-5' model\n")

# claude_driver and codex_driver: the tools' standard output, error output and
# how each run ends, parts between NUL bytes (tests/fuzz/tool_drivers.hpp);
# claude_driver/offline_run is what the real tool printed with no network.
def lines(*events):
    return "".join((e if isinstance(e, str) else json.dumps(e, ensure_ascii=False)) + "\n" for e in events)


def run(out, err="", control=b""):
    return out.encode() + b"\0" + err.encode() + b"\0" + control


def delta(text):
    return {"type": "stream_event", "event": {"type": "content_block_delta",
                                              "delta": {"type": "text_delta", "text": text}}}


claude_init = {"type": "system", "subtype": "init", "model": "claude-sonnet"}
claude_ok = lines(claude_init,
                  {"type": "stream_event", "event": {"type": "content_block_start",
                                                     "content_block": {"type": "thinking"}}},
                  delta("<translation>Xin"), delta(" chào</translation>"),
                  {"type": "rate_limit_event", "rate_limit_info": {"status": "allowed", "resetsAt": 1760000000}},
                  {"type": "result", "subtype": "success", "is_error": False,
                   "result": "<translation>Xin chào</translation>", "usage": {"input_tokens": 3, "output_tokens": 5}})
write("claude_driver", "answer", claude_ok)
write("claude_driver", "answer_then_more", claude_ok + lines(delta("late"), {"type": "result", "subtype": "success"}))
write("claude_driver", "exit_mid_line", run(claude_ok[:150], "Error: Invalid API key · Please run /login",
                                            bytes([0, 0, 1, 0])))
write("claude_driver", "cancel_after_two", run(claude_ok, "", bytes([1, 2, 0, 0])))
write("claude_driver", "deadline_after_three", run(claude_ok, "", bytes([2, 3, 0, 1])))
write("claude_driver", "failed_result", lines(claude_init, delta("<translation>X"), {
    "type": "result", "subtype": "error_during_execution", "is_error": True, "result": "You've hit your limit"}))
write("claude_driver", "gave_up_retrying", lines(claude_init, {
    "type": "system", "subtype": "api_retry", "attempt": 4, "error_status": 429, "error": "rate_limit"}))
write("claude_driver", "not_utf8", claude_ok[:200].encode() + b"\n{\"type\":\"x\xff\"}\n")

codex_answer = lines({"type": "thread.started", "thread_id": "t"}, {"type": "turn.started"},
                     {"type": "item.completed", "item": {"type": "reasoning", "text": "…"}},
                     {"type": "item.updated", "item": {"type": "agent_message", "text": "<translation>は"}},
                     {"type": "item.completed", "item": {"type": "agent_message", "text": "<translation>はい</translation>"}},
                     {"type": "turn.completed", "usage": {"input_tokens": 4, "cached_input_tokens": 1, "output_tokens": 2}})
codex_refused = lines({"type": "turn.failed", "error": {"message": "unsupported value: 'none' for reasoning.effort"}})
codex_reconnects = lines({"type": "error", "message": "Reconnecting... 1/5 (stream disconnected before completion)"},
                         {"type": "error", "message": "Reconnecting... 2/5 (stream disconnected before completion)"})
write("codex_driver", "answer", codex_answer)
write("codex_driver", "refused_then_answer", codex_refused.encode() + b"\0\0" + codex_answer.encode())
write("codex_driver", "reconnects_then_answer", codex_reconnects + codex_answer)
write("codex_driver", "reconnects_then_failure", codex_reconnects + lines(
    {"type": "error", "message": "stream disconnected before completion: error sending request"}))
write("codex_driver", "offline", lines(
    {"type": "thread.started", "thread_id": "t"}, {"type": "turn.started"},
    *({"type": "error", "message": f"Reconnecting... {n}/5 (stream disconnected before completion: failed to lookup "
                                   "address information: Name does not resolve)"} for n in range(2, 6)),
    {"type": "item.completed", "item": {"type": "error", "message": "Falling back from WebSockets to HTTPS transport."}},
    {"type": "error", "message": "Reconnecting... waiting for network (Connection failed: error sending request)"}))
write("codex_driver", "signed_out", b"\0Not logged in\0\0\0\0\0" + bytes([0, 0, 1, 0]))
write("codex_driver", "effort_in_error_output",
      b"\0Error: reasoning effort 'none' is unsupported\0\0Error: 'minimal' reasoning effort unsupported\0"
      + codex_answer[:120].encode() + b"\0\0" + bytes([0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]))
write("codex_driver", "cancel_in_the_wait", b"\0\0\0\0\0\0" + bytes([0, 0, 255, 2]))
write("codex_driver", "deadline_mid_answer", run(codex_answer, "", bytes([2, 4, 0, 0])) + b"\0\0\0\0")

# listener_lines: one line the listener writes, or a command object.
for i, line in enumerate([
        {"type": "ready", "loadMs": 12}, {"type": "needKey"}, {"type": "waiting", "retrySecs": 5},
        {"type": "retrying", "code": 503, "message": "busy"},
        {"type": "source", "app": "zoom", "mode": "device", "device": None},
        {"type": "partial", "text": "明日の"},
        {"type": "final", "seq": 3, "text": "明日の会議", "lang": "ja", "start": 1.25, "end": 3},
        {"type": "translation", "seq": 3, "text": "Cuộc họp ngày mai", "done": True},
        {"type": "silent", "secs": 30}, {"type": "muted", "muted": True}, {"type": "error", "code": 1, "message": "x"},
        {"key": "k", "type": "key"}]):
    write("listener_lines", f"line{i:02}", json.dumps(line, ensure_ascii=False))

# relay_lines: lines between the subtitle bar and the main process.
for i, line in enumerate([
        {"type": "show"}, {"type": "event", "name": "meeting", "payload": {"z": 1, "a": [2, "ハ"]}},
        {"type": "reply", "id": 7, "ok": True, "value": None}, {"type": "reply", "id": 8, "ok": False, "value": "lỗi"},
        {"id": 3, "cmd": "meeting_state", "args": {}}, {"id": 4, "cmd": "settings_set", "args": {"value": {"x": 1.5}}}]):
    write("relay_lines", f"line{i:02}", json.dumps(line, ensure_ascii=False))

# update_manifest
entry = {"url": "https://x.test/p.AppImage", "signature": "sig"}
for name, manifest in [
        ("flat", {"version": "v1.4.0", "notes": "Sửa lỗi", "pub_date": "2026-06-01T08:30:00Z",
                  "url": "https://x.test/p", "signature": "s"}),
        ("platforms", {"version": "2.0.0-rc.1", "platforms": {"linux-x86_64": entry, "linux-x86_64-appimage": entry}}),
        ("older", {"name": "1.1.9", "url": "https://x.test/p", "signature": "s"})]:
    write("update_manifest", name, json.dumps(manifest, ensure_ascii=False))

# semver: versions separated by NUL bytes.
write("semver", "three", "1.2.3\0" "1.2.3-rc.1+build.5\0" "v10.0.0-alpha.beta.1")
write("semver", "pre_order", "1.0.0-alpha\0" "1.0.0-alpha.1\0" "1.0.0-0.3.7")

# desktop_entry
write("desktop_entry", "slack", "[Desktop Entry]\nName=Slack\nName[ja]=スラック\nExec=env BAMF=1 /usr/bin/slack %U\n"
      "StartupWMClass=Slack\nType=Application\n\n[Desktop Action new]\nName=New\nExec=slack --new\n")
write("desktop_entry", "hidden", "# comment\n[Desktop Entry]\r\nName = Teams \r\nHidden=true\nExec=\"/opt/My App/teams\"\n")

# telemetry_file
write("telemetry_file", "full", json.dumps({
    "install_id": "0b0d3f2a-5f7e-4c1b-9a55-6a8f8f9a1c2d", "install_sent": True, "steps": ["connect", "ready"],
    "queue": [{"type": "error", "stage": "translate", "message": "x"}],
    "day": {"date": "2026-01-31", "translations": 3, "reviews": 1, "readings": 0, "replies": 0, "copies": 2,
            "errors": 1, "minutes": [1, 5, 600], "latency": {"claude": {"answers": 2, "first_token_ms": [300, 400],
                                                                        "total_ms": [900, 1200]}},
            "unsent": True}}, separators=(",", ":")))
write("telemetry_file", "empty", "{}")

# minisign: public key, signature and content separated by NUL bytes, signed with a key of their own.
content = "sorvane fuzz seed\n"
with tempfile.TemporaryDirectory() as tmp:
    pub, sec, msg = (os.path.join(tmp, n) for n in ("k.pub", "k.key", "m"))
    with open(msg, "w") as f:
        f.write(content)
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    subprocess.run(["minisign", "-S", "-s", sec, "-m", msg, "-t", "seed"], check=True, capture_output=True)
    key = open(pub).read()
    sig = open(msg + ".minisig").read()
write("minisign", "signed", key + "\0" + sig + "\0" + content)
write("minisign", "key_line_only", key.splitlines()[1] + "\0" + sig + "\0" + "other content\n")
