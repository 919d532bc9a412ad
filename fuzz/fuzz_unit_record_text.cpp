// The unit data's word text and the ciphers around it (src/records): CEepromEncryption reading word text, its
// byte and word windows (setWords, setWordsAt, getBytes, the word cipher over a range), and the text cipher's
// reading of hex text. What is read must come back the same through the matching writer.
//
// Input: four control bytes (block count, a byte offset, a byte count, a word count), then the text, one byte
// per character; the same bytes are also the raw bytes put into the word array.
#include "CEepromEncryption.h"
#include "CTextCipher.h"
#include "FuzzSupport.h"
#include "HexText.h"

namespace {

QString words(const CEepromEncryption& e)
{
    QStringList list;
    for (const quint32 w : e.words())
        list << QString::number(w, 16);
    return list.join(QLatin1Char(' ')).left(2000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // -1 to 9 blocks, and now and then one beyond what a unit can hold.
    const int blockCount = data[0] == 0xFF ? CEepromEncryption::MaxBlockCount + 1 : int(data[0] % 11) - 1;
    const int byteOffset = int(data[1]) * 4 - (data[1] & 0x80 ? 1 : 0) * 3; // now and then not a whole word
    const int byteCount = int(data[2]) * 9 - 64;                             // negative now and then
    const int wordCount = int(data[3]) * 3 - 8;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    const QString text = QString::fromLatin1(bytes);
    const QString what = QStringLiteral("blocks %1 text %2").arg(blockCount).arg(text.left(1000));

    // The word text: read, written back by the blocks' own writer, read again: the same words.
    CEepromEncryption read(blockCount, text);
    const int expectedWords = blockCount > 0 && blockCount <= CEepromEncryption::MaxBlockCount
                                  ? blockCount * CEepromEncryption::BlockWords
                                  : 0;
    FUZZ_CHECK(read.wordCount() == expectedWords, what);
    const QString written = HexText::blockList(read.words(), CEepromEncryption::BlockWords);
    CEepromEncryption again(blockCount, written);
    FUZZ_CHECK(again.words() == read.words() && again.unreadableWords() == 0,
               what + QStringLiteral("\nwritten %1\nfirst  %2\nsecond %3").arg(written.left(1000), words(read), words(again)));

    // The word cipher over every block, and back.
    CEepromEncryption cipher = read;
    cipher.encryptBlocks();
    cipher.decryptBlocks();
    FUZZ_CHECK(cipher.words() == read.words(), what);

    // Raw bytes into the words at an offset and out again.
    CEepromEncryption window(blockCount);
    const bool fits = window.setWordsAt(bytes, byteOffset);
    const bool shouldFit = byteOffset >= 0 && byteOffset % 4 == 0 &&
                           qint64(byteOffset) + ((bytes.size() + 3) / 4) * 4 <= qint64(window.wordCount()) * 4;
    FUZZ_CHECK(fits == shouldFit, what + QStringLiteral(" offset %1").arg(byteOffset));
    if (fits) {
        QByteArray out;
        FUZZ_CHECK(window.getBytes(out, int(bytes.size()), byteOffset / 4), what);
        FUZZ_CHECK(out == bytes && window.byteMirror() == bytes, what);
    }
    QByteArray some;
    const bool got = window.getBytes(some, byteCount, 0);
    FUZZ_CHECK(got == (byteCount >= 0 && (byteCount + 3) / 4 <= window.wordCount()), what);
    FUZZ_CHECK(!got || some.size() == byteCount, what);

    // The word cipher over a window: refused outside the array, undone by deciphering the same range.
    const std::vector<quint32> before = window.words();
    const QString enciphered = window.encryptWords(wordCount);
    if (wordCount < 0 || wordCount > window.wordCount()) {
        FUZZ_CHECK(enciphered.isEmpty() && window.words() == before, what);
    } else {
        window.decryptWords(wordCount);
        FUZZ_CHECK(window.words() == before, what);
    }

    // The text cipher reading hex: whatever it reads, it writes so that it reads the same again.
    const CTextCipher textCipher;
    const QString plain = textCipher.decryptText(text);
    FUZZ_CHECK(textCipher.decryptText(textCipher.encryptText(plain)) == plain,
               QStringLiteral("plain %1").arg(plain.left(1000)));
    return 0;
}
