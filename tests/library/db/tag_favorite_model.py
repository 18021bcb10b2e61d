#!/usr/bin/env python3
"""A favourite group's entries after a script of adds, deletes and moves,
by the order-number arithmetic alone (no database): each entry is
(order_number, audio_id), the rows are the entries in order_number order.

  tag_favorite_model.py OP ...

  a:ID,ID,...   add songs by audio_id: the next order numbers after the
                largest (1 for an empty group), one per item
  d:ROW,ROW,... delete the entries at these rows (rows before the deletion)
  m:ROW,SHIFT   move: entry A at the row, B at row + shift (order numbers a,
                b); a shift of 1 or -1 gives B the number a; a shift below -1
                raises the numbers in [b, a) by one, one above 1 lowers those
                in (a, b] by one; then A takes b
  x             delete every entry

Output: one line "ORDER_NUMBER AUDIO_ID" per entry in row order.
"""
import sys


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    entries = []  # [order_number, audio_id]
    for op in sys.argv[1:]:
        what, _, args = op.partition(":")
        values = [int(v) for v in args.split(",")] if args else []
        entries.sort(key=lambda e: e[0])
        if what == "a":
            largest = max((e[0] for e in entries), default=0)
            entries += [[largest + 1 + k, audio] for k, audio in enumerate(values)]
        elif what == "d":
            doomed = set(values)
            entries = [e for i, e in enumerate(entries) if i not in doomed]
        elif what == "m":
            row, shift = values
            a_entry, b_entry = entries[row], entries[row + shift]
            a, b = a_entry[0], b_entry[0]
            if shift in (1, -1):
                b_entry[0] = a
            elif shift < -1:
                for e in entries:
                    if b <= e[0] < a:
                        e[0] += 1
            else:
                for e in entries:
                    if a < e[0] <= b:
                        e[0] -= 1
            a_entry[0] = b
        elif what == "x":
            entries = []
        else:
            print("unknown step %r" % op, file=sys.stderr)
            return 2
    entries.sort(key=lambda e: e[0])
    sys.stdout.write("".join("%d %d\n" % (o, audio) for o, audio in entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
