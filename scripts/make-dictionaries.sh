#!/usr/bin/env bash
# Regenerates the dictionary images the player ships (keypad/dict/), with their
# MANIFEST and the copyright files of the packages their data comes from.
#
#   scripts/make-dictionaries.sh [--tools DIR] [--output DIR] [IMAGE...]
#
# Without --tools it installs what is missing and builds the generators in
# build/ first; with it, it runs the generators found in DIR. --output writes
# into another folder (the regeneration test compares that with keypad/dict/);
# there, IMAGEs (file names such as chinese_ldb.bin) make only those, and the
# MANIFEST written lists only them.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,11s/^# \{0,1\}//p' "$0"
}

tools=""
output="keypad/dict"
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tools) [ $# -ge 2 ] || { usage >&2; exit 2; }; tools=$2; shift 2 ;;
    --output) [ $# -ge 2 ] || { usage >&2; exit 2; }; output=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "make-dictionaries: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
    *) wanted+=("$1"); shift ;;
  esac
done

# One row per image: file|generator command (run in the output folder)|source
# packages as "package licence" pairs separated by commas (empty: none)|
# optional notes for the manifest, separated by ";".
all_images=(
  "chinese_ldb.bin|make-chinese-ldb chinese_ldb.bin|rime-data-pinyin-simp Apache-2.0,python3-jieba MIT"
  "sim_to_tw_table.inc|make_sim_to_tw.py sim_to_tw_table.inc|libopencc-data Apache-2.0"
  "japanese_ldb.bin|make_japanese_ldb.py --threshold=-1000 --end-threshold=2000 --text manpages-ja --text manpages-ja-dev --text maint-guide-ja --text developers-reference-ja --text debian-policy-ja --text aptitude-doc-ja --text debian-edu-doc-ja japanese_ldb.bin|mecab-naist-jdic-eucjp BSD-3-Clause,manpages-ja DFSG-free (each page under its original's licence),manpages-ja-dev DFSG-free (each page under its original's licence),maint-guide-ja GPL-2+,developers-reference-ja GPL-2,debian-policy-ja GPL-2+,aptitude-doc-ja GPL-2+,debian-edu-doc-ja GPL-2+,mecab BSD-3-Clause or GPL-2+ or LGPL-2.1+,unicode-data Unicode-DFS-2016,juman-dic BSD-3-Clause|word values from frequencies: the words of the Japanese manual pages of manpages-ja and manpages-ja-dev (links left out, a paragraph a line) and of Debian's guides in Japanese (maint-guide-ja, developers-reference-ja, debian-policy-ja, aptitude-doc-ja, debian-edu-doc-ja: their chapters' HTML, a block a line, code and navigation left out) as MeCab splits them over NAIST-jdic, counted per entry (notation, ids, reading) in its place in its bunsetsu: a token that begins one for the clause heads and the predictions, one after the head (a particle, an auxiliary, a dependent verb, する or できる after a noun that takes する) for the ancillary words, and counting keeps no text of theirs in the image;a prediction word counts its inflected forms;counted: 1,683 pages (78,553 paragraphs) and 67 guide documents (5,390 paragraphs, 489,366 characters: maint-guide-ja 6, developers-reference-ja 5, debian-policy-ja 14, aptitude-doc-ja 26, debian-edu-doc-ja 16 chapters of its bookworm manual), 1,588,079 words (symbols left out, 52,417 of them the guides'), 1,520,038 of them words of the image (14,718 distinct);held out, never counted: every 10th page of manpages-ja's section 1 (43 pages), for the check (tests/ft/ftj/ftj_peers.py mecab), of the guides' 113 documents in order every 5th from the first (23 documents, 246,230 characters), for the check (ftj_peers.py guides), and every 5th from the third (23 documents, 136,809 characters), the development set (ftj_peers.py guides --development);values: a counted word 24-63 by the logarithm of its count, the others 0-23 by MeCab's cost, those written in kana below the others, a clause head that does not inflect and is not written in kana alone, or a form of a verb or an adjective written with a kanji, also 36 less one per 150 of its NAIST-jdic cost before a case particle (the cost of the start of a sentence before it and the mean of が, を, に, は and の after it), measured against its word class's median (nouns of サ変接続 some 600 below common nouns; a single kanji's class apart, a form's by its conjugation type and form, a proper noun as a common noun), 8 lower for a kanji outside Unihan's kJoyoKanji (unicode-data: 窗, 瑞), 5 higher for a word that does not inflect of JUMAN's basic vocabulary (juman-dic's ContentW.dic: its nouns, adverbs and the like, the stems of its adjectival nouns and the nouns of its verbs' stems, in every spelling it gives no weight, 28,812 pairs of reading and spelling: 閣議, 巨匠 before 格技, 挙証 of NAIST-jdic's one default cost), at most 40, the higher of the two standing (雨, 駅, 先生 before アメ, 益, 先制, 買いたい before 解体, but 機能 and 選択 still before 昨日 and 洗濯), and of the clause heads that do not inflect one written as a kanji and kana (列か) 3 lower unless a basic word (踊り), then each 6 lower per kana of its reading below three (効果を before 行|かを) and the compound nouns 6 higher per kana beyond three (暗号化は), a form of one kana written in kana 6 lower (犬 before い|ぬ), a clause head never counted that is written in kana alone, hiragana or katakana, below the best of its reading written otherwise (雨 before アメ, 猫 before ネコ), one never counted that is another spelling of a basic word below the spelling JUMAN names for it (秋晴れ before 秋晴), and of a reading's words of one value the counted ones first (点線 before 転戦);prediction slots 0-2 (6,000, 6,000, 2,000 words): the base forms by frequency, then by MeCab's cost;clause heads: no forms that join a noun or stand before ない (体言接続特殊, 未然特殊: 減ん) unless the text begins a bunsetsu with one, and, beside the dictionary's independent words, the 4,702 compound nouns (nouns and suffixes after one another, a prefix before them: 可能性, 初期設定) that the counted text has 3 times or more, the 42 particles it begins a run with 3 times or more (after code), valued at most 55, the 1,947 nouns of an adjective's stem and さ (美しさ, 忙しさ) that NAIST-jdic lacks, beginning as the stem and ending as the suffix さ, and of NAIST-jdic's proper nouns those of countries (英国), those JUMAN names (its Noun.koyuu.dic: places, organisations and people, 9,534) or has as words (三方 read さんぼう), and the names of places and organisations whose reading no other clause head has (71,473: 万年, 警察庁), 396,707 clause heads of slot 5 in all (315,283 before);ancillary words: of the single kana only those counted 3 times after a head or cheaper than 5,000 in MeCab's cost, of the forms of する and できる only those counted 3 times after a head;connection threshold T = -1000: a rear class admits a fore class when some pair of their MeCab ids costs less in matrix.def, but an ancillary word follows a word where the counted text joins their ids in a bunsetsu 3 times or more, 10 where matrix.def does not join them below T, counting the same form's joins of other verbs (1,531 id pairs), or where matrix.def joins them below -500 and the text has the word (any of its forms, ましょう where it has ます) 10 times or more after the same form of other verbs, the voiced て and た of 五段 apart, it being no case or binding particle nor の and no single kana that shares its id with longer words (5,867 more id pairs: 読みましょう, 学びたい, 読んだら), or, a word of two kana or more, after other nouns (1,214 more: 以下について), a form of する follows only the nouns that take it (サ変接続, and the 122 others that the counted text has twice or more before a form of する, which take their rear class), a form of できる follows those nouns, から follows the particle て (で), and a dependent verb (得る) follows a verb's 連用形 only where the counted text joins them (not 来|える for 消える: the same form's joins of other verbs leave it out);in a sentence a form of する begins no clause after a noun that does not take it (山|する), an adjectival or adverbial noun or one written in katakana excepted (無理|する, フォーカス|する), nor after a prefix (本|する), and a suffix or a noun of an auxiliary's stem (用, よう) none that matrix.def does not join to it below T (受信者|用に, not 受信者|ように), as the clause heads' fore classes of their own say, and a stretch that nothing converts ends as a noun that takes する;end threshold 2000: every rear class may end a sentence (the costs before the end in matrix.def are at most 1,232) but the forms of verbs and adjectives that an ending always follows in a bunsetsu (未然形 and its kin, 連用タ接続, 仮定形, 体言接続特殊: 書か, 書い, 書け) and the words of the 74 right ids that the counted text has 20 times or more and ends a bunsetsu with at most 1 % of them (the い of ている, the ね of ねば: 置か|ね), which stand before no other clause either, and a conjunction, an adverb, an adnominal word or an interjection may stand before another clause;T chosen on counted pages (every 30th of section 1 from the 6th), never on the held-out ones;the end threshold, the ancillary words, the compound nouns, the particles and the joins and the mends of the common forms chosen on those pages, on the messages of apt, dpkg, libapt-pkg6.0 and login (ftj_peers.py messages --development) and on the guides' development documents, never on the held-out ones;the joins of other verbs' forms and of other nouns, the length of the clause heads and the clause starts of suffixes chosen on those development sets and on the half of the everyday forms' words to work on, never on the held-out ones nor the half held back;the cost values (36, 150, 40, the particles, the class medians, the jōyō margin), the kana spellings' rank, the adjectives' nouns, the forms that end no bunsetsu and the dependent verbs' joins on those development sets and the halves to work on of the everyday forms and of the everyday nouns (tests/ft/ftj/ftj_peers.py nouns: edict's common nouns, a list fixed before, test data never shipped), never on the held-out ones nor the halves held back;the basic vocabulary's margin (5), the forms' cost values, the single kanji's class, the spellings' rank, the proper nouns, the forms of one kana and the right ids that end no bunsetsu (20, 1 %) on the same sets and halves, never on the held-out ones nor the halves held back;held out, manpages-ja: 5,829 of 5,879 bunsetsu (99.1 %) list their surface, 93.4 % first, 99.1 % on the first page, sentences: 4,451 of 4,738 characters (93.9 %) right over 496 runs of 2-20 kana;held out, another genre (the messages of bash, binutils-common, bison, diffutils, findutils, grep, m4, make, sed and tar: ftj_peers.py messages): 4,258 of 4,297 bunsetsu (99.1 %), 92.6 % first, 99.0 % on the first page, sentences: 4,489 of 4,676 characters (96.0 %) over 503 runs;held out, the guides (ftj_peers.py guides), cut over NAIST-jdic: 5,337 of 5,417 bunsetsu (98.5 %), 90.9 % first, 98.5 % on the first page, sentences: 4,960 of 5,144 characters (96.4 %) over 507 runs;held out, the guides, cut over IPAdic with compound nouns: 5,625 of 5,898 bunsetsu (95.4 %), 89.5 % first, 95.3 % on the first page, sentences: 5,134 of 5,315 characters (96.6 %) over 505 runs, and the six forms of its 212 two-kanji nouns with する all on the first page;held out, the everyday forms (ftj_peers.py everyday: 25 forms of 71 verbs, 6 of 20 adjectives, each reading's cheapest of NAIST-jdic), their half held back: 920 of 935 (98.4 %) on the first page, 782 (83.6 %) first, the half to work on 946 of 960 (98.5 %) and 875 (91.1 %);held out, the everyday nouns (ftj_peers.py nouns: 637 of edict's common nouns), their half held back: 318 of 318 (100 %) on the first page, 275 (86.5 %) first, the half to work on 317 of 319 (99.4 %) and 286 (89.7 %);the image before (NAIST-jdic's costs weighed against the counts, without JUMAN's vocabulary, the forms' costs and the proper nouns) by the same checks: manpages-ja 93.6 % first, 99.1 % on the first page, sentences 93.9 %, the messages 92.8 %, 99.1 %, 95.7 %, the guides over NAIST-jdic 91.1 %, 98.4 %, 96.8 %, over IPAdic 90.5 %, 96.0 %, 96.5 %, all 1,272 six forms on the first page, the everyday forms held back 920 (98.4 %) on the first page and 807 (86.3 %) first, the everyday nouns held back 310 (97.5 %) and 260 (81.8 %), to work on 312 (97.8 %) and 263 (82.4 %);the one before it (counted values alone): manpages-ja 93.8 %, 99.2 %, 93.4 %, the messages 93.0 %, 99.2 %, 95.6 %, the guides over NAIST-jdic 91.2 %, 98.6 %, 96.2 %, over IPAdic 89.6 %, 95.5 %, 96.0 %, the everyday forms held back 918 (98.2 %) and 785 (84.0 %), the everyday nouns held back 306 (96.2 %) and 213 (67.0 %)"
)

# The shipped MANIFEST lists every image.
if [ ${#wanted[@]} -gt 0 ] && [ "$output" = "keypad/dict" ]; then
  echo "make-dictionaries: naming IMAGEs needs --output" >&2
  exit 2
fi
images=()
for row in "${all_images[@]}"; do
  file=${row%%|*}
  if [ ${#wanted[@]} -eq 0 ]; then
    images+=("$row")
    continue
  fi
  for w in "${wanted[@]}"; do
    [ "$w" = "$file" ] && images+=("$row")
  done
done
for w in "${wanted[@]}"; do
  found=0
  for row in "${images[@]}"; do
    [ "${row%%|*}" = "$w" ] && found=1
  done
  if [ $found -eq 0 ]; then
    echo "make-dictionaries: no image \"$w\"" >&2
    exit 2
  fi
done

# Generators written in Python run from tools/dict/; the others are built
# (the Japanese one runs kj-write).
generators=()
for row in "${images[@]}"; do
  IFS='|' read -r _ command _ <<<"$row"
  case "${command%% *}" in
    make_japanese_ldb.py) generators+=(kj-write) ;;
    *.py) ;;
    *) generators+=("${command%% *}") ;;
  esac
done

if [ -z "$tools" ]; then
  scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=OFF >/dev/null
  if [ ${#generators[@]} -gt 0 ]; then
    cmake --build build --target "${generators[@]}" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  fi
  tools=build/tools
fi
tools=$(cd "$tools" && pwd)
export PATH="$tools:$PATH"
scripts_dir=$(pwd)/tools/dict
mkdir -p "$output"
output=$(cd "$output" && pwd)

version_of() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}

manifest="# Dictionary images of the keypads, made by scripts/make-dictionaries.sh.
# Per image: its SHA-256, the generator's command (run in this folder) and
# the Debian packages its data comes from, with version and licence; the
# copyright file of each lies beside as <package>.copyright. The test images'
# data is not shipped: their packages' copyright files stay in /usr/share/doc.
"
# The Chinese image with the stroke and wubi tables is made at test time in the
# build tree and never shipped: its data is LGPL-3. So is the cangjie test
# image (language 137), which adds libcangjie's public-domain code table.
test_images=(
  "the Chinese image with shape tables,|make-chinese-ldb --with-lgpl-shape-tables OUTPUT|rime-data-stroke LGPL-3,rime-data-wubi LGPL-3,unicode-data Unicode-DFS-2016"
  "the cangjie test image (language 137),|make-chinese-ldb --with-lgpl-shape-tables --cangjie CODES OUTPUT, CODES from cangjie_codes.py|rime-data-stroke LGPL-3,libcangjie2-data public-domain,unicode-data Unicode-DFS-2016"
)
for row in "${test_images[@]}"; do
  IFS='|' read -r what command sources <<<"$row"
  manifest+="#
# Made at test time, never shipped: $what
#   $command
"
  IFS=',' read -r -a pairs <<<"$sources"
  for pair in "${pairs[@]}"; do
    read -r package licence <<<"$pair"
    version=$(version_of "$package")
    if [ -n "$version" ]; then
      manifest+="#   from $package $version $licence
"
    else
      manifest+="#   from $package (not installed here) $licence
"
    fi
  done
done
for row in "${images[@]}"; do
  IFS='|' read -r file command sources notes <<<"$row"
  read -r -a argv <<<"$command"
  case "${argv[0]}" in
    *.py) program="$scripts_dir/${argv[0]}" ;;
    *) program="$tools/${argv[0]}" ;;
  esac
  (cd "$output" && "$program" "${argv[@]:1}")
  manifest+="
Image: $file
SHA256: $(sha256sum "$output/$file" | cut -d' ' -f1)
Command: $command
"
  if [ -z "$sources" ]; then
    manifest+="Sources: none
"
  fi
  IFS=',' read -r -a pairs <<<"$sources"
  for pair in "${pairs[@]}"; do
    read -r package licence <<<"$pair"
    version=$(version_of "$package")
    if [ -z "$version" ]; then
      echo "make-dictionaries: $file needs the package $package" >&2
      exit 1
    fi
    manifest+="Source: $package $version $licence
"
    cp "/usr/share/doc/$package/copyright" "$output/$package.copyright"
  done
  if [ -n "$notes" ]; then
    IFS=';' read -r -a lines <<<"$notes"
    for line in "${lines[@]}"; do
      manifest+="Note: $line
"
    done
  fi
done
printf '%s' "$manifest" >"$output/MANIFEST"
