#!/usr/bin/python3
"""Speech engine against a torch reference on the same random checkpoint and thread count.

Usage: bench/WhisperEngineBench.py [--shape base|turbo] [--threads N] [--tokens 100]
                                   [--work FOLDER] [--engine PATH/TO/WhisperEngineBench]

Generates (once, into the work folder) a random checkpoint of a published shape with
Tests/WhisperEngine/make_whisper_fixtures.py, times one 30 s encoder window and a greedy decode
of N tokens with a key/value cache in float32 torch, runs the C++ bench on the same folder, and
prints both with the ratios and the memory goal (peak ≤ 1.25 × fp32 weights + 300 MB).
"""

import argparse
import json
import math
import os
import subprocess
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GENERATOR = os.path.join(ROOT, "Tests", "WhisperEngine", "make_whisper_fixtures.py")
sys.path.insert(0, os.path.dirname(GENERATOR))
import make_whisper_fixtures as fixtures  # noqa: E402  (the same front end and weights layout)


def load_safetensors(path):
    with open(path, "rb") as f:
        length = int.from_bytes(f.read(8), "little")
        header = json.loads(f.read(length))
    data = np.memmap(path, dtype=np.uint8, mode="r", offset=8 + length)
    weights = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = np.array(data[begin:end])
        if entry["dtype"] == "F32":
            t = torch.from_numpy(raw.view(np.float32))
        elif entry["dtype"] == "F16":
            t = torch.from_numpy(raw.view(np.float16)).float()
        else:
            t = torch.from_numpy(raw.view(np.int16)).view(torch.bfloat16).float()
        weights[name] = t.reshape(entry["shape"]).contiguous()
    return weights


def attention(x, w, p, heads, kv=None, cache=None):
    """Multi-head attention; `kv` gives precomputed cross keys/values, `cache` self ones."""
    q = F.linear(x, w[p + ".q_proj.weight"], w[p + ".q_proj.bias"])
    if kv is not None:
        k, v = kv
    else:
        k = F.linear(x, w[p + ".k_proj.weight"])
        v = F.linear(x, w[p + ".v_proj.weight"], w[p + ".v_proj.bias"])
        if cache is not None:
            if p in cache:
                k = torch.cat([cache[p][0], k])
                v = torch.cat([cache[p][1], v])
            cache[p] = (k, v)
    n, d = q.shape
    hd = d // heads
    scale = hd ** -0.25
    qh = q.view(n, heads, hd).transpose(0, 1) * scale
    kh = k.view(-1, heads, hd).permute(1, 2, 0) * scale
    vh = v.view(-1, heads, hd).transpose(0, 1)
    scores = qh @ kh
    if kv is None and n > 1:
        past = k.shape[0] - n
        scores = scores + torch.full((n, k.shape[0]), float("-inf")).triu(past + 1)
    out = (scores.softmax(-1) @ vh).transpose(0, 1).reshape(n, d)
    return F.linear(out, w[p + ".out_proj.weight"], w[p + ".out_proj.bias"])


def layer_norm(x, w, p):
    return F.layer_norm(x, (x.shape[-1],), w[p + ".weight"], w[p + ".bias"])


def mlp(x, w, p):
    return F.linear(F.gelu(F.linear(x, w[p + ".fc1.weight"], w[p + ".fc1.bias"])),
                    w[p + ".fc2.weight"], w[p + ".fc2.bias"])


def encode(mel, w, config):
    x = F.gelu(F.conv1d(mel[None], w["model.encoder.conv1.weight"],
                        w["model.encoder.conv1.bias"], padding=1))
    x = F.gelu(F.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"],
                        stride=2, padding=1))
    x = x[0].T + w["model.encoder.embed_positions.weight"]
    for i in range(config["encoder_layers"]):
        p = f"model.encoder.layers.{i}"
        x = x + attention(layer_norm(x, w, p + ".self_attn_layer_norm"), w, p + ".self_attn",
                          config["encoder_attention_heads"])
        x = x + mlp(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    return layer_norm(x, w, "model.encoder.layer_norm")


def decode_greedy(features, prompt, steps, w, config, eot):
    heads = config["decoder_attention_heads"]
    cross = {}
    for i in range(config["decoder_layers"]):
        p = f"model.decoder.layers.{i}.encoder_attn"
        cross[p] = (F.linear(features, w[p + ".k_proj.weight"]),
                    F.linear(features, w[p + ".v_proj.weight"], w[p + ".v_proj.bias"]))
    cache = {}
    embedding = w["model.decoder.embed_tokens.weight"]
    tokens, offset = list(prompt), 0
    new = list(prompt)
    start = None
    for step in range(steps + 1):
        if step == 1:
            start = time.perf_counter()
        x = embedding[new] + w["model.decoder.embed_positions.weight"][offset:offset + len(new)]
        for i in range(config["decoder_layers"]):
            p = f"model.decoder.layers.{i}"
            x = x + attention(layer_norm(x, w, p + ".self_attn_layer_norm"), w,
                              p + ".self_attn", heads, cache=cache)
            x = x + attention(layer_norm(x, w, p + ".encoder_attn_layer_norm"), w,
                              p + ".encoder_attn", heads, kv=cross[p + ".encoder_attn"])
            x = x + mlp(layer_norm(x, w, p + ".final_layer_norm"), w, p)
        logits = layer_norm(x[-1:], w, "model.decoder.layer_norm") @ embedding.T
        offset += len(new)
        new = [int(logits[0, :eot].argmax())]
        tokens += new
    return (time.perf_counter() - start) / steps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shape", default="base", choices=sorted(fixtures.BENCH_SHAPES))
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--tokens", type=int, default=100)
    parser.add_argument("--work", default="/tmp/sorvel-whisper-bench")
    parser.add_argument("--engine-only", action="store_true",
                        help="skip the torch reference (it is slow where torch has no fast BLAS)")
    parser.add_argument("--engine", default=os.path.join(ROOT, "build", "bench",
                                                         "WhisperEngineBench"))
    args = parser.parse_args()

    folder = os.path.join(args.work, args.shape)
    if not os.path.exists(os.path.join(folder, "model.safetensors")):
        print(f"generating a random {args.shape} checkpoint in {folder} …", flush=True)
        subprocess.run([sys.executable, GENERATOR, "--bench-model", folder, "--shape",
                        args.shape], check=True)

    engine = json.loads(subprocess.run([args.engine, folder, str(args.threads),
                                        str(args.tokens)], check=True, capture_output=True,
                                       text=True).stdout)

    weights_mb = engine["weights_fp32_mb"]
    memory_goal = 1.25 * weights_mb + 300
    memory_line = (f"  peak memory    : {engine['peak_rss_mb']:.0f} MB for {weights_mb:.0f} MB of "
                   f"fp32 weights (goal <= {memory_goal:.0f} MB): "
                   f"{'met' if engine['peak_rss_mb'] <= memory_goal else 'MISSED'}")
    if args.engine_only:
        print(f"shape {args.shape}, {engine['threads']} threads, {engine['decode_tokens']} tokens")
        print(f"  encoder window : engine {engine['encode_s']:.3f} s")
        print(f"  decoding       : engine {engine['decode_ms_per_token']:.2f} ms/token")
        print(memory_line)
        print(f"  model load     : {engine['load_s']:.2f} s")
        return

    torch.set_num_threads(args.threads)
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    w = load_safetensors(os.path.join(folder, "model.safetensors"))
    ids, _ = fixtures.special_layout(config["vocab_size"])
    eot = ids["<|endoftext|>"]
    prompt = [ids["<|startoftranscript|>"]]
    if config["vocab_size"] != 51864:
        prompt += [ids["<|en|>"], ids["<|transcribe|>"]]
    prompt += [ids["<|notimestamps|>"]]
    t = np.arange(480000) / 16000
    audio = (0.4 * np.sin(2 * np.pi * (200 * t + 20 * t * t))).astype(np.float32)
    mel = fixtures.log_mel(audio, config["num_mel_bins"]).float()
    with torch.inference_mode():
        encode(mel, w, config)  # warm-up
        start = time.perf_counter()
        features = encode(mel, w, config)
        torch_encode = time.perf_counter() - start
        steps = min(args.tokens, config["max_target_positions"] - len(prompt))
        torch_token = decode_greedy(features, prompt, steps, w, config, eot)

    print(f"shape {args.shape}, {args.threads} threads, {steps} decoded tokens")
    print(f"  encoder window : engine {engine['encode_s']:.3f} s, torch {torch_encode:.3f} s, "
          f"speed-up {torch_encode / engine['encode_s']:.2f}x (goal >= 1)")
    print(f"  decoding       : engine {engine['decode_ms_per_token']:.2f} ms/token, torch "
          f"{1000 * torch_token:.2f} ms/token, speed-up "
          f"{1000 * torch_token / engine['decode_ms_per_token']:.2f}x (goal >= 3)")
    print(memory_line)
    print(f"  model load     : {engine['load_s']:.2f} s")


if __name__ == "__main__":
    main()
