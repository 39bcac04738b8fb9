"""Writes the maildir that bench/compare_ingest.sh files with notmuch, mu and
our ingest: deterministic for a count and a seed, messages of about 4 KB from
a few hundred correspondents to me@example.org, a third of them Russian, 40 %
replies carrying In-Reply-To and References.

    compare_ingest_corpus.py <maildir> [count] [seed]
"""
import base64
import os
import random
import sys
from email.utils import formatdate

OWN = "me@example.org"
CORRESPONDENTS = 400
TARGET_BYTES = 4096
# Chains longer than this are cut from the front, as mailers do.
MAX_REFERENCES = 10
# Replies answer one of the latest messages, which keeps threads realistic.
RECENT_WINDOW = 200
START = 1_600_000_000

EN_WORDS = ("the report for last week is attached and the plan for the next one "
            "follows below please check the figures before our meeting on thursday "
            "we moved the release by two days because the tests found a fault in "
            "the importer thanks for the quick review").split()
RU_WORDS = ("добрый день присылаю отчёт за прошлую неделю и план на следующую "
            "проверьте пожалуйста цифры до встречи в четверг мы перенесли выпуск "
            "на два дня потому что тесты нашли ошибку в импорте спасибо за быстрый "
            "ответ всего хорошего").split()
EN_NAMES = ["Alice Brown", "Bob Smith", "Carol White", "Dan Green", "Eve Black"]
RU_NAMES = ["Анна Петрова", "Борис Иванов", "Вера Смирнова", "Глеб Кузнецов", "Дарья Орлова"]


def encoded_word(text):
    return "=?UTF-8?B?" + base64.b64encode(text.encode()).decode() + "?="


def paragraph(rng, words, size):
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(8, 12)))
        out.append(line.capitalize() + ".")
        length += len(out[-1].encode()) + 1
    return "\n".join(out) + "\n"


def main():
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 42)
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    sent = []  # (message id, subject, references, sender) of every message so far
    for i in range(count):
        russian = i % 3 == 0
        reply_to = sent[rng.randrange(max(0, len(sent) - RECENT_WINDOW), len(sent))] \
            if sent and rng.random() < 0.4 else None
        # A reply comes from the person the thread is with.
        who = reply_to[3] if reply_to else rng.randrange(CORRESPONDENTS)
        names = RU_NAMES if russian else EN_NAMES
        name = f"{names[who % len(names)]} {who}"
        msgid = f"<{i}.{who}@bench.example.org>"
        if reply_to:
            subject = reply_to[1] if reply_to[1].startswith("Re: ") else "Re: " + reply_to[1]
            references = (reply_to[2] + [reply_to[0]])[-MAX_REFERENCES:]
        else:
            subject = (f"Отчёт и план, неделя {i}" if russian else f"Report and plan, week {i}")
            references = []
        sent.append((msgid, subject, references, who))

        headers = [
            f"From: {encoded_word(name) if russian else name} <person{who}@bench.example.org>",
            f"To: Me <{OWN}>",
            f"Subject: {subject if subject.isascii() else encoded_word(subject)}",
            f"Date: {formatdate(START + i * 60, usegmt=True)}",
            f"Message-ID: {msgid}",
        ]
        if reply_to:
            headers.append(f"In-Reply-To: {reply_to[0]}")
            headers.append("References: " + "\n ".join(references))
        headers += ["MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
                    "Content-Transfer-Encoding: 8bit"]
        head = "\n".join(headers) + "\n\n"
        body = paragraph(rng, RU_WORDS if russian else EN_WORDS,
                         TARGET_BYTES - len(head.encode()))
        flags = "S" if i % 3 else ""
        path = os.path.join(root, "cur", f"{START + i}.{i:06d}.bench:2,{flags}")
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(head + body)


if __name__ == "__main__":
    main()
