#!/usr/bin/python3
"""Writes crafted Whisper checkpoints whose decoder emits a chosen token sequence.

Usage: make_decoding_fixtures.py OUTPUT_FOLDER --only NAME

The decoder's attention and MLP outputs are zeroed, so each position's hidden state is its
token embedding plus its position embedding; the position embedding of position p is a large
multiple of the embedding of the token chosen for p + 1, so greedy decoding follows the chosen
sequence whatever the audio. Position 0 (start of transcript) chooses what language detection
and the no-speech probability read. OUTPUT_FOLDER/NAME/model/ receives the checkpoint and
OUTPUT_FOLDER/NAME/reference.json the chosen sequence and the ids of the tokens used.
"""

import json
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_whisper_fixtures as base  # noqa: E402

SHAPE = dict(name="crafted", width=64, encoder_layers=1, decoder_layers=1, heads=4, ffn=128,
             mels=80, vocab=51865, dtype="F32", text_positions=64, list_timestamps=False)
PROMPT_LENGTH = 3  # start of transcript, language, task


def ts(seconds):
    return ("ts", round(seconds / 0.02))


# name: (what position 0 points at, sampled sequence, final norm gain, flat timestamps)
CRAFTED = {
    # Two closed segments, the second ending at 29.5 s (inside a full window's last second).
    "segments": ("<|de|>", [ts(0), "hello", ts(10), ts(10), "world", ts(29.5), "eot"], 1.0,
                 False),
    # Confident text after a start of transcript that predicts "no speech".
    "nospeech": ("<|nocaptions|>", [ts(0), "hello", ts(2), "eot"], 1.0, False),
    # The same shape of text, every token unlikely (flattened logits).
    "lowconfidence": ("<|en|>", [ts(0), "hello", "world", ts(3), "eot"], 0.15, False),
    # All timestamps look alike: the first token (a timestamp) is very unlikely.
    "flattimestamps": ("<|en|>", [ts(0), "hello", "world", ts(3), "eot"], 1.0, True),
    # One repeated word up to the last position: text that compresses very well.
    "repetitive": ("<|en|>", [ts(0)] + ["hello"] * 70, 1.0, False),
    # Ends every window at once.
    "endsatonce": ("<|en|>", [ts(0), "eot"], 1.0, False),
}

WORDS = {"hello": b" hello", "world": b" world"}


def token_id(item, ids, timestamp_begin, index):
    if isinstance(item, tuple):
        return timestamp_begin + item[1]
    if item == "eot":
        return ids["<|endoftext|>"]
    if item.startswith("<|"):
        return ids[item]
    return index[WORDS[item]]


def write_crafted(root, name):
    target, sequence, gain, flat = CRAFTED[name]
    folder = os.path.join(root, name)
    model = os.path.join(folder, "model")
    os.makedirs(model, exist_ok=True)
    token_bytes, ids, timestamp_begin = base.write_tokenizer(model, SHAPE["vocab"], False)
    base.write_configs(model, SHAPE, ids)
    index = {tb: i for i, tb in enumerate(token_bytes)}

    w = base.make_weights(SHAPE, 5, torch.float32)
    g = torch.Generator().manual_seed(11)
    embed = torch.randn(SHAPE["vocab"], SHAPE["width"], generator=g)
    if flat:
        embed[timestamp_begin:] = embed[timestamp_begin]
    w["model.decoder.embed_tokens.weight"] = embed
    p = "model.decoder.layers.0"
    for zeroed in (".self_attn.out_proj", ".encoder_attn.out_proj", ".fc2"):
        w[p + zeroed + ".weight"].zero_()
        w[p + zeroed + ".bias"].zero_()
    w["model.decoder.layer_norm.weight"] = torch.full((SHAPE["width"],), gain)
    w["model.decoder.layer_norm.bias"] = torch.zeros(SHAPE["width"])

    positions = 0.05 * torch.randn(SHAPE["text_positions"], SHAPE["width"], generator=g)
    chosen = [token_id(target, ids, timestamp_begin, index)]
    chosen += [None] * (PROMPT_LENGTH - 2)
    chosen += [token_id(item, ids, timestamp_begin, index) for item in sequence]
    for position, token in enumerate(chosen[:SHAPE["text_positions"]]):
        if token is not None:
            positions[position] = 4.0 * embed[token]
    w["model.decoder.embed_positions.weight"] = positions
    base.write_safetensors(os.path.join(model, "model.safetensors"), w, SHAPE["dtype"])

    reference = {"sequence": chosen[PROMPT_LENGTH - 1:], "timestampBegin": timestamp_begin,
                 "specialTokens": ids, "hello": index[b" hello"], "world": index[b" world"]}
    with open(os.path.join(folder, "reference.json"), "w") as f:
        json.dump(reference, f, indent=1)


def main(argv):
    torch.set_num_threads(1)
    write_crafted(argv[1], argv[3])


if __name__ == "__main__":
    main(sys.argv)
