#pragma once

#include <QByteArray>
#include <QtGlobal>

// The converter between a remote-starter unit's 256-byte configuration block and its 39 function values.
// A plain object: no signals, no slots, no parent.
//
// A function value is one byte, one bit per choice (C1 … C6); 0 means that the unit has no such function.
// The read rules and the write edits of every function live in one table in the source file; decode() and
// encode() only walk that table.
class COptionsGateway
{
public:
    static constexpr int BlockSize = 256, FunctionCount = 39;

    // The choice bits of a function value.
    static constexpr quint8 C1 = 0x20, C2 = 0x10, C3 = 0x08, C4 = 0x04, C5 = 0x02, C6 = 0x01;

    // Bytes of the block with a meaning of their own.
    static constexpr int ModelByte = 3;       // 254 and 255 mark the two model variants
    static constexpr int RfKitMaskByte = 144; // the RF kits the unit supports
    static constexpr int RfKitByte = 148;     // b148…b151: the chosen kit, least significant byte first
    static constexpr quint8 ModelB3A = 254, ModelB3B = 255;

    COptionsGateway();

    // Copy up to 256 bytes into the held block, from b0 on; bytes past the input keep what they held.
    void setBlock(const QByteArray& bytes);
    // Copy up to 39 values in (function n at index n − 1); functions past the input keep what they held.
    void setValues(const QByteArray& values);
    // Up to four bytes into b148…b151.
    void setRfKit(const QByteArray& fourBytes);

    // The held block to the held values.
    void decode();
    // The held values applied to the held block: first the three adjustments (which change the held values
    // as well), then one pass per choice bit, C1 to C6, each over the functions in number order.
    void encode();

    QByteArray block() const { return m_block; }
    QByteArray values() const { return m_values; }

    // Master Reset: C1 for every function, C3 for function 3; functions 22 and 39 keep their value from
    // `current` (0, i.e. nothing written, if `current` is too short to hold one).
    static QByteArray defaultValues(const QByteArray& current);

    // Whether b3 marks the model variant `which` (ModelB3A or ModelB3B). Any other `which` is no variant.
    static bool isModelB3(quint8 b3, int which);

private:
    quint8 value(int function) const { return quint8(m_values.at(function - 1)); }
    void setValue(int function, quint8 v) { m_values[function - 1] = char(v); }

    QByteArray m_block;
    QByteArray m_values;
};
