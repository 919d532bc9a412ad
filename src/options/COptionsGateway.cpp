/*
 * Translates between the unit's byte block and 39 numbered function values, each a combination of
 * the choice bits C1 to C6, using one rule table with an entry per function. decode tests bytes of
 * m_block and fills m_values; encode reads m_values and edits m_block bit by bit. encode edits the
 * block in place, so any bit no rule names keeps what setBlock or setRfKit last put there; call
 * setBlock with the unit's bytes before encode. A value of 0 marks a function as absent: decode
 * can give it, and encode writes nothing for it. defaultValues and isModelB3 are static helpers
 * that touch neither member.
 */
#include "COptionsGateway.h"

#include <vector>

namespace {

// Short local names for the class's choice bits, so the table below stays readable; every function
// value is built from these.
constexpr quint8 C1 = COptionsGateway::C1, C2 = COptionsGateway::C2, C3 = COptionsGateway::C3, C4 = COptionsGateway::C4,
                 C5 = COptionsGateway::C5, C6 = COptionsGateway::C6;

// One test of a read rule. A rule holds when all of its tests hold.
enum class Check : quint8
{
    AnyBits,    // byte has any of the bits
    NoBits,     // byte has none of the bits
    Equals,     // byte equals the operand
    Below,      // byte is less than the operand
    FunctionSet // the function numbered `byte`, decoded before this one, is not 0
};

struct Test
{
    Check check;
    // An index into the block, except for FunctionSet, where it is a 1-based function number.
    int byte;
    // The bit mask or the value to compare with; FunctionSet ignores it.
    quint8 operand;
};

// When every test holds, the value becomes (value & keep) | add: keep 0 gives a value, keep 0xFF adds bits.
struct ReadStep
{
    quint8 keep;
    quint8 add;
    std::vector<Test> when;
};

// How encode changes one block byte; Store ignores what the byte held before.
enum class Op : quint8
{
    Clear, // clear the bits
    Set,   // set the bits
    Store  // store the byte
};

struct Edit
{
    Op op;
    int byte;
    quint8 operand;
};

// The edits of one choice, applied in the pass of that choice when its bit is set (chosen) or, for a
// function whose value is not 0, when its bit is not set (!chosen).
struct WriteStep
{
    // The single choice bit whose pass applies this step; encode runs one pass for each of C1 to
    // C6 and compares this field with the pass bit.
    quint8 choice;
    // False marks the step as the undo of an extra bit, run only when the function is present but
    // this bit is clear.
    bool chosen;
    std::vector<Edit> edits;
};

struct FunctionRules
{
    // The value a function gets before any read step matches; every entry starts at C1 except
    // function 10, which starts at C2.
    quint8 start;
    std::vector<ReadStep> read;
    std::vector<WriteStep> write;
};

// Builders that keep the table short; every bit mask and value is narrowed to one byte here.
Test any(int byte, int bits)
{
    return {Check::AnyBits, byte, quint8(bits)};
}
Test none(int byte, int bits)
{
    return {Check::NoBits, byte, quint8(bits)};
}
Test is(int byte, int v)
{
    return {Check::Equals, byte, quint8(v)};
}
Test below(int byte, int v)
{
    return {Check::Below, byte, quint8(v)};
}
// Tests the value of a function decoded earlier in the same decode loop, so it must name a
// lower-numbered function (function 34 names 25); a higher number would read the value left by the
// previous decode.
Test present(int function)
{
    return {Check::FunctionSet, function, 0};
}

// keep 0 makes the value exactly `v` when the tests hold, so among several matching gives steps
// the last one wins.
ReadStep gives(quint8 v, std::vector<Test> when)
{
    return {0x00, v, std::move(when)};
}
// keep 0xFF ORs the bit into whatever earlier steps produced, so an extra option adds to the main
// choice.
ReadStep adds(quint8 bit, std::vector<Test> when)
{
    return {0xFF, bit, std::move(when)};
}
// Removes the `removed` bits and adds `added`: for function 6, with b33:40 and b53:10 set, gives
// leaves C3 and this step turns it into C6.
ReadStep swaps(quint8 removed, quint8 added, std::vector<Test> when)
{
    return {quint8(~removed), added, std::move(when)};
}

// Edit builders; within one write step the edits run in the listed order, so clear(36, 0xC0)
// followed by set(36, 0x40) leaves only 0x40 of those two bits.
Edit clear(int byte, int bits)
{
    return {Op::Clear, byte, quint8(bits)};
}
Edit set(int byte, int bits)
{
    return {Op::Set, byte, quint8(bits)};
}
Edit store(int byte, int v)
{
    return {Op::Store, byte, quint8(v)};
}

// Runs in the pass of `choice` when the function's value has that bit.
WriteStep chosen(quint8 choice, std::vector<Edit> edits)
{
    return {choice, true, std::move(edits)};
}
// Runs in the pass of `choice` when the function is present (value not 0) but lacks that bit; it
// clears the bytes of an extra option.
WriteStep notChosen(quint8 choice, std::vector<Edit> edits)
{
    return {choice, false, std::move(edits)};
}

// The 39 functions, function n at index n − 1. Read steps run in order after the start value; write steps
// are picked by pass (choice bit) and, inside a step, applied in order, so a later edit overrides an earlier.
const std::vector<FunctionRules>& functionRules()
{
    // Built once, on first use, as a function-local static; the index is the function number minus
    // one, which decode and encode both rely on.
    static const std::vector<FunctionRules> rules = {
        // 1: no control.
        {C1, {}, {}},
        // 2: programmable output (+) ign/acc/start/parking light.
        {C1,
         {gives(C2, {any(32, 0x08)}), gives(C1, {any(32, 0x04)}), gives(C3, {any(34, 0x04)}),
          gives(C4, {any(36, 0x40)}), gives(C5, {any(36, 0x80)}), gives(C6, {any(37, 0x01)})},
         {chosen(C1, {clear(34, 0x04), clear(36, 0xC0), clear(37, 0x01), clear(48, 0x81), clear(51, 0x40),
                      clear(57, 0x0C), clear(32, 0x08), set(32, 0x04)}),
          chosen(C2, {clear(34, 0x04), clear(36, 0xC0), clear(37, 0x01), clear(48, 0x81), clear(51, 0x40),
                      clear(57, 0x0C), clear(32, 0x04), set(32, 0x08)}),
          chosen(C3, {set(34, 0x04), clear(36, 0xC0), clear(37, 0x01), clear(48, 0x81), clear(51, 0x40),
                      clear(32, 0x0C), clear(57, 0x0C)}),
          chosen(C4, {set(34, 0x04), clear(37, 0x01), clear(48, 0x81), clear(51, 0x40), clear(32, 0x0C),
                      clear(57, 0x0C), clear(36, 0xC0), set(36, 0x40)}),
          chosen(C5, {clear(34, 0x04), clear(37, 0x01), clear(48, 0x81), clear(51, 0x40), clear(57, 0x0C),
                      clear(32, 0x08), set(32, 0x04), clear(36, 0xC0), set(36, 0x80)}),
          chosen(C6, {set(34, 0x04), clear(36, 0xC0), set(37, 0x01), clear(48, 0x81), clear(51, 0x40), clear(32, 0x0C),
                      clear(57, 0x0C)})}},
        // 3: tachless sensitivity.
        {C1,
         {gives(C2, {is(39, 0xDC)}), gives(C3, {is(39, 0xD4)}), gives(C4, {is(39, 0xCC)}), gives(C5, {is(39, 0xC5)}),
          gives(C6, {below(39, 0xC1)})},
         {chosen(C1, {clear(36, 0x01), store(42, 0x00), store(39, 0xE1)}),
          chosen(C2, {clear(36, 0x01), store(42, 0x00), store(39, 0xDC)}),
          chosen(C3, {clear(36, 0x01), store(42, 0x00), store(39, 0xD4)}),
          chosen(C4, {clear(36, 0x01), store(42, 0x00), store(39, 0xCC)}),
          chosen(C5, {clear(36, 0x01), store(42, 0x00), store(39, 0xC5)}),
          chosen(C6, {clear(36, 0x01), store(42, 0x00), store(39, 0xC0)})}},
        // 4: runtime. C4 has no box; it writes the C3 runtime with b37:08 and reads back as C3.
        {C1,
         {gives(C2, {is(38, 4)}), gives(C3, {is(38, 1)})},
         {chosen(C1, {clear(37, 0x08), store(38, 0x07)}), chosen(C2, {clear(37, 0x08), store(38, 0x04)}),
          chosen(C3, {clear(37, 0x08), store(38, 0x01)}), chosen(C4, {set(37, 0x08), store(38, 0x01)})}},
        // 5: no control.
        {C1, {}, {}},
        // 6: door lock before and after remote start; C4, C5 and C6 are extra bits, C6 takes C3's place.
        {C1,
         {gives(C3, {any(33, 0x40)}), gives(C2, {any(34, 0x01)}), adds(C4, {any(47, 0x20)}), adds(C5, {any(48, 0x04)}),
          swaps(C3, C6, {any(53, 0x10)})},
         {chosen(C1, {clear(33, 0x40), clear(34, 0x01), clear(47, 0x20), clear(48, 0x04), clear(56, 0x04)}),
          chosen(C2, {set(33, 0x40), set(34, 0x01)}), chosen(C3, {set(33, 0x40), clear(34, 0x01)}),
          chosen(C4, {set(33, 0x40), set(47, 0x20)}), notChosen(C4, {clear(47, 0x20)}),
          chosen(C5, {set(33, 0x40), set(48, 0x04)}), notChosen(C5, {clear(48, 0x04)}),
          chosen(C6, {set(33, 0x40), set(53, 0x10)}), notChosen(C6, {clear(53, 0x10)})}},
        // 7: safety locks; C4 is an extra bit.
        {C1,
         {gives(C2, {any(32, 0x01)}), gives(C3, {any(35, 0x20)}), adds(C4, {any(56, 0x08)})},
         {chosen(C1, {clear(32, 0x01), clear(35, 0x20), clear(56, 0x08)}), chosen(C2, {set(32, 0x01), clear(35, 0x20)}),
          chosen(C3, {set(32, 0x01), set(35, 0x20)}), chosen(C4, {set(56, 0x08)}), notChosen(C4, {clear(56, 0x08)})}},
        // 8: unlock pulse time.
        {C1,
         {gives(C2, {any(33, 0x02)}), gives(C3, {any(32, 0x80), is(43, 15)}), gives(C4, {any(32, 0x80), is(43, 9)}),
          gives(C5, {any(32, 0x80), is(43, 4)}), gives(C6, {any(32, 0x80), is(43, 2)})},
         {chosen(C1, {clear(32, 0x80), clear(33, 0x02)}), chosen(C2, {clear(32, 0x80), set(33, 0x02)}),
          chosen(C3, {set(32, 0x80), clear(33, 0x02), store(43, 0x0F)}),
          chosen(C4, {set(32, 0x80), clear(33, 0x02), store(43, 0x09)}),
          chosen(C5, {set(32, 0x80), clear(33, 0x02), store(43, 0x04)}),
          chosen(C6, {set(32, 0x80), clear(33, 0x02), store(43, 0x02)})}},
        // 9: active or passive alarm; C4–C6 (the arming delay in b54) are extra bits. C1 stores the C4 delay.
        {C1,
         {gives(C2, {any(32, 0x10)}), gives(C3, {any(33, 0x80)}), adds(C4, {is(54, 0x3C)}), adds(C5, {is(54, 0x78)}),
          adds(C6, {is(54, 0xF0)})},
         {chosen(C1, {clear(32, 0x10), clear(33, 0x80), clear(35, 0x08), store(54, 0x3C)}),
          chosen(C2, {set(32, 0x10), clear(33, 0x80)}), chosen(C3, {set(32, 0x10), set(33, 0x80), set(35, 0x08)}),
          chosen(C4, {store(54, 0x3C)}), chosen(C5, {store(54, 0x78)}), chosen(C6, {store(54, 0xF0)})}},
        // 10: starter kill output; starts from C2.
        {C2,
         {gives(C1, {any(33, 0x01)}), gives(C3, {any(35, 0x80)})},
         {chosen(C1, {set(33, 0x01), clear(35, 0x80)}), chosen(C2, {clear(33, 0x01), clear(35, 0x80)}),
          chosen(C3, {clear(33, 0x01), set(35, 0x80)})}},
        // 11: confirmation; C3–C6 are extra bits.
        {C1,
         {gives(C2, {any(34, 0x08)}), adds(C3, {any(35, 0x10)}), adds(C4, {any(37, 0x40)}), adds(C5, {any(56, 0x10)}),
          adds(C6, {any(57, 0x40)})},
         {chosen(C1, {clear(34, 0x08), clear(35, 0x10), clear(37, 0x40), clear(57, 0x40)}), chosen(C2, {set(34, 0x08)}),
          chosen(C3, {set(35, 0x10), clear(37, 0x40)}), notChosen(C3, {clear(35, 0x10)}),
          chosen(C4, {clear(35, 0x10), set(37, 0x40)}), notChosen(C4, {clear(37, 0x40)}), chosen(C5, {set(56, 0x10)}),
          notChosen(C5, {clear(56, 0x10)}), chosen(C6, {set(57, 0x40)}), notChosen(C6, {clear(57, 0x40)})}},
        // 12: sound confirmation.
        {C1,
         {gives(C2, {any(34, 0x40)}), gives(C3, {any(34, 0x40), any(33, 0x20)}), gives(C4, {any(37, 0x80)})},
         {chosen(C1, {set(33, 0x20), clear(34, 0x40), clear(37, 0x80), clear(56, 0x10), clear(57, 0x04)}),
          chosen(C2, {clear(33, 0x20), clear(32, 0x0C), clear(36, 0xC0), clear(51, 0x40), clear(34, 0x04),
                      set(34, 0x40), clear(37, 0x81), clear(48, 0x81), clear(57, 0x08), set(57, 0x04)}),
          chosen(C3, {set(33, 0x20), clear(32, 0x0C), clear(36, 0xC0), clear(51, 0x40), clear(34, 0x04), set(34, 0x40),
                      clear(37, 0x81), clear(48, 0x81), clear(57, 0x08), set(57, 0x04)}),
          chosen(C4, {clear(33, 0x20), set(34, 0x40), set(37, 0x80), clear(57, 0x04)})}},
        // 13: confirmation pulse; C3 shares its bytes with function 12.
        {C1,
         {gives(C2, {any(34, 0x10)}), gives(C3, {none(33, 0x20), none(34, 0x40)})},
         {chosen(C1, {clear(34, 0x10)}), chosen(C2, {set(34, 0x10)}), chosen(C3, {clear(33, 0x20), clear(34, 0x40)})}},
        // 14: alarm and starter options.
        {C1,
         {gives(C2, {any(32, 0x02)}), gives(C3, {any(34, 0x02)})},
         {chosen(C1, {clear(36, 0x08), clear(32, 0x02), clear(34, 0x02)}), chosen(C2, {set(32, 0x02), clear(34, 0x02)}),
          chosen(C3, {set(32, 0x02), set(34, 0x02)})}},
        // 15: smart relocking and rearming; C4 is an extra bit, C3 has no bytes.
        {C1,
         {gives(C2, {any(35, 0x40)}), adds(C4, {any(47, 0x02)})},
         {chosen(C1, {clear(35, 0x40), clear(47, 0x02)}), chosen(C2, {set(35, 0x40)}), chosen(C4, {set(47, 0x02)}),
          notChosen(C4, {clear(47, 0x02)})}},
        // 16: cold start timer.
        {C1,
         {gives(C2, {any(33, 0x04)}), gives(C3, {any(48, 0x08)}), gives(C4, {any(48, 0x08), any(33, 0x04)}),
          gives(C5, {any(52, 0x10)})},
         {chosen(C1, {clear(33, 0x04), clear(48, 0x08), clear(52, 0x10)}),
          chosen(C2, {set(33, 0x04), clear(48, 0x08), clear(52, 0x10)}),
          chosen(C3, {clear(33, 0x04), set(48, 0x08), clear(52, 0x10)}),
          chosen(C4, {set(33, 0x04), set(48, 0x08), clear(52, 0x10)}), chosen(C5, {set(52, 0x10)})}},
        // 17: dome light delay.
        {C1, {gives(C2, {any(33, 0x08)})}, {chosen(C1, {clear(33, 0x08)}), chosen(C2, {set(33, 0x08)})}},
        // 18: diesel; C6 (b41 = 0x69) is read only.
        {C1,
         {gives(C2, {any(32, 0x40), is(41, 24)}), gives(C3, {any(32, 0x40), is(41, 12)}),
          gives(C4, {any(32, 0x40), is(41, 2)}), gives(C5, {any(32, 0x40), is(41, 6)}),
          gives(C6, {any(32, 0x40), is(41, 0x69)})},
         {chosen(C1, {clear(32, 0x40), store(41, 0x00)}), chosen(C2, {set(32, 0x40), store(41, 0x18)}),
          chosen(C3, {set(32, 0x40), store(41, 0x0C)}), chosen(C4, {set(32, 0x40), store(41, 0x02)}),
          chosen(C5, {set(32, 0x40), store(41, 0x06)})}},
        // 19: turbo timer.
        {C1,
         {gives(C2, {any(32, 0x20), is(49, 1)}), gives(C3, {any(32, 0x20), is(49, 2)})},
         {chosen(C1, {clear(32, 0x20), store(49, 0x01)}), chosen(C2, {set(32, 0x20), store(49, 0x01)}),
          chosen(C3, {set(32, 0x20), store(49, 0x02)})}},
        // 20: engine supervision; C3 (analog tach learning) is read only.
        {C1,
         {gives(C2, {any(33, 0x10)}), gives(C3, {any(36, 0x01)}), gives(C4, {any(47, 0x10), any(33, 0x10)}),
          gives(C5, {any(47, 0x10), none(33, 0x10)}), gives(C6, {any(51, 0x02)})},
         {chosen(C1, {clear(51, 0x02), clear(36, 0x01), clear(33, 0x10), clear(47, 0x10)}),
          chosen(C2, {set(33, 0x10), clear(47, 0x10), clear(51, 0x02), clear(36, 0x01)}),
          chosen(C4, {set(36, 0x01), clear(51, 0x02), set(47, 0x10), set(33, 0x10), store(42, 0x0F)}),
          chosen(C5, {set(36, 0x01), set(47, 0x10), clear(33, 0x10), clear(51, 0x02), store(42, 0x0F)}),
          chosen(C6, {set(36, 0x01), set(47, 0x10), set(51, 0x02), clear(33, 0x10), store(42, 0x0F)})}},
        // 21: start attempts; C4 is an extra bit that only C1 clears.
        {C1,
         {gives(C2, {is(40, 1)}), gives(C3, {is(40, 3)}), adds(C4, {any(47, 0x01)})},
         {chosen(C1, {clear(47, 0x01), store(40, 0x02)}), chosen(C2, {store(40, 0x01)}), chosen(C3, {store(40, 0x03)}),
          chosen(C4, {set(47, 0x01)})}},
        // 22: transmitter start/stop; C3 is an extra bit, C4 stands alone.
        {C1,
         {gives(C2, {any(34, 0x20)}), adds(C3, {any(47, 0x80)}), gives(C4, {any(52, 0x04)})},
         {chosen(C1, {clear(34, 0x20), clear(36, 0x10), clear(47, 0x80), clear(52, 0x04)}),
          chosen(C2, {set(34, 0x20), clear(36, 0x10), clear(52, 0x04)}),
          chosen(C3, {clear(34, 0x20), set(47, 0x80), clear(52, 0x04)}), chosen(C4, {set(52, 0x04)})}},
        // 23: Master Reset, a command with no bytes.
        {C1, {}, {}},
        // 24: push-to-start application; C2 and C3 combine, C4 has no bytes.
        {C1,
         {gives(C2, {any(36, 0x04)}), gives(C3, {any(34, 0x80)}), gives(C2 | C3, {any(36, 0x04), any(34, 0x80)})},
         {chosen(C1, {clear(59, 0x01), clear(36, 0x04), clear(34, 0x80)}), chosen(C2, {set(36, 0x04)}),
          notChosen(C2, {clear(36, 0x04)}), chosen(C3, {set(34, 0x80)}), notChosen(C3, {clear(34, 0x80)})}},
        // 25: auxiliary 1 output; absent on a 254 model whose b56:40 is clear.
        {C1,
         {gives(C2, {any(35, 0x01)}), gives(C3, {any(36, 0x20), is(44, 18)}), gives(C4, {any(36, 0x20), is(44, 0x24)}),
          gives(C5, {any(36, 0x20), is(44, 0x36)}), gives(C6, {any(36, 0x20), any(48, 0x40)}),
          gives(0, {is(COptionsGateway::ModelByte, COptionsGateway::ModelB3A), none(56, 0x40)})},
         {chosen(C1, {clear(36, 0x20), clear(57, 0x02), clear(35, 0x01), clear(48, 0x40), set(56, 0x40)}),
          chosen(C2, {clear(36, 0x20), set(35, 0x01), clear(48, 0x40), set(56, 0x40)}),
          chosen(C3, {set(36, 0x20), clear(35, 0x01), clear(48, 0x40), store(44, 0x12), set(56, 0x40)}),
          chosen(C4, {set(36, 0x20), clear(35, 0x01), clear(48, 0x40), store(44, 0x24), set(56, 0x40)}),
          chosen(C5, {set(36, 0x20), clear(35, 0x01), clear(48, 0x40), store(44, 0x36), set(56, 0x40)}),
          chosen(C6, {set(36, 0x20), set(48, 0x40), set(56, 0x40)})}},
        // 26: hybrid mode.
        {C1,
         {gives(C2, {any(37, 0x02)})},
         {chosen(C1, {clear(37, 0x02), clear(33, 0x10)}),
          chosen(C2, {set(37, 0x02), set(32, 0x40), set(33, 0x10), store(41, 0x00)}), chosen(C3, {clear(37, 0x02)})}},
        // 27: auxiliary 2 output; absent on a 254 model.
        {C1,
         {gives(C2, {any(37, 0x20)}), gives(C3, {any(37, 0x10), is(45, 18)}), gives(C4, {any(37, 0x10), is(45, 0x24)}),
          gives(C5, {any(37, 0x10), is(45, 0x36)}),
          gives(0, {is(COptionsGateway::ModelByte, COptionsGateway::ModelB3A)})},
         {chosen(C1, {clear(37, 0x30)}), chosen(C2, {clear(37, 0x10), set(37, 0x20)}),
          chosen(C3, {clear(37, 0x20), set(37, 0x10), store(45, 0x12)}),
          chosen(C4, {clear(37, 0x20), set(37, 0x10), store(45, 0x24)}),
          chosen(C5, {clear(37, 0x20), set(37, 0x10), store(45, 0x36)})}},
        // 28: manual transmission neutral safety switch.
        {C1, {gives(C2, {any(37, 0x04)})}, {chosen(C1, {clear(37, 0x04)}), chosen(C2, {set(37, 0x04)})}},
        // 29: alarm duration.
        {C1,
         {gives(C2, {is(46, 0x78)}), gives(C3, {is(46, 0xF0)})},
         {chosen(C1, {store(46, 0x3C)}), chosen(C2, {store(46, 0x78)}), chosen(C3, {store(46, 0xF0)})}},
        // 30: valet code.
        {C1,
         {gives(C2, {any(47, 0x40), is(50, 3)}), gives(C3, {any(47, 0x40), is(50, 4)}),
          gives(C4, {any(47, 0x40), is(50, 5)}), gives(C5, {any(47, 0x40), is(50, 6)}),
          gives(C6, {any(47, 0x40), is(50, 7)})},
         {chosen(C1, {clear(47, 0x40), store(50, 0x03)}), chosen(C2, {set(47, 0x40), store(50, 0x03)}),
          chosen(C3, {set(47, 0x40), store(50, 0x04)}), chosen(C4, {set(47, 0x40), store(50, 0x05)}),
          chosen(C5, {set(47, 0x40), store(50, 0x06)}), chosen(C6, {set(47, 0x40), store(50, 0x07)})}},
        // 31: programmable output application. Without b51:40, b48:80 (C3) wins over
        // b48:01 (C2).
        {C1,
         {gives(C2, {none(51, 0x40), any(48, 0x01)}), gives(C3, {none(51, 0x40), any(48, 0x80)}),
          gives(C4, {any(51, 0x40)}), gives(C5, {any(51, 0x40), any(36, 0x40)}),
          gives(C6, {any(51, 0x40), any(57, 0x08)})},
         {chosen(C1, {clear(48, 0x81), clear(51, 0x40), clear(57, 0x08)}),
          chosen(C2, {clear(34, 0x04), clear(36, 0xC0), clear(37, 0x01), clear(51, 0x40), clear(57, 0x0C),
                      clear(32, 0x08), set(32, 0x04), clear(48, 0x81), set(48, 0x01)}),
          chosen(C3, {clear(34, 0x04), clear(36, 0xC0), clear(37, 0x01), clear(51, 0x40), clear(32, 0x0C),
                      clear(57, 0x0C), clear(48, 0x01), set(48, 0x80)}),
          chosen(C4, {clear(34, 0x04), clear(36, 0xC0), clear(37, 0x01), clear(48, 0x81), set(51, 0x40),
                      clear(32, 0x0C), clear(57, 0x0C)}),
          chosen(C5, {clear(34, 0x04), clear(37, 0x01), clear(48, 0x81), set(51, 0x40), clear(32, 0x0C),
                      clear(57, 0x0C), clear(36, 0xC0), set(36, 0x40)}),
          chosen(C6, {clear(37, 0x01), clear(32, 0x0C), clear(34, 0x04), clear(36, 0xC0), clear(48, 0x81),
                      set(51, 0x40), clear(57, 0x04), set(57, 0x08)})}},
        // 32: ground out.
        {C1,
         {gives(C2, {any(48, 0x10)}), gives(C3, {any(56, 0x04), any(56, 0x01)}),
          gives(C4, {any(56, 0x04), any(56, 0x02)}), gives(C5, {any(56, 0x04), any(57, 0x02)}),
          gives(C6, {any(56, 0x04), any(59, 0x02)})},
         {chosen(C1, {clear(56, 0x07), clear(48, 0x10), clear(57, 0x02), clear(59, 0x02)}),
          chosen(C2, {clear(56, 0x07), set(48, 0x10), clear(57, 0x02), clear(59, 0x02)}),
          chosen(C3, {clear(57, 0x02), clear(59, 0x02), set(56, 0x05)}),
          chosen(C4, {clear(56, 0x01), set(56, 0x06), clear(57, 0x02), clear(59, 0x02)}),
          chosen(C5, {set(57, 0x02), clear(59, 0x02), clear(56, 0x03), set(56, 0x04)}),
          chosen(C6, {clear(57, 0x02), set(59, 0x02), clear(56, 0x03), set(56, 0x04)})}},
        // 33: manual transmission ready mode; C3 and C4 are extra bits.
        {C1,
         {gives(C2, {any(48, 0x20)}), adds(C3, {any(57, 0x01)}), adds(C4, {any(57, 0x20)})},
         {chosen(C1, {clear(48, 0x20), clear(57, 0x01)}), chosen(C2, {set(48, 0x20), clear(57, 0x01)}),
          chosen(C3, {set(57, 0x01)}), notChosen(C3, {clear(57, 0x01)}), chosen(C4, {set(57, 0x20)}),
          notChosen(C4, {clear(57, 0x20)})}},
        // 34: trunk output; C3 and C4 are extra bits. With function 25 present only C3 is left.
        {C1,
         {gives(C2, {any(51, 0x01)}), adds(C3, {any(35, 0x04)}), adds(C4, {any(57, 0x10)}),
          swaps(C1 | C2 | C4, 0, {present(25)})},
         {chosen(C1, {clear(51, 0x01), clear(35, 0x04)}), chosen(C2, {set(51, 0x01), clear(52, 0x01), clear(56, 0x40)}),
          chosen(C3, {set(35, 0x04)}), notChosen(C3, {clear(35, 0x04)}), chosen(C4, {set(57, 0x10)}),
          notChosen(C4, {clear(57, 0x10)})}},
        // 35: door unlock application.
        {C1,
         {gives(C2, {any(51, 0x04)}), gives(C3, {any(52, 0x01)})},
         {chosen(C1, {clear(51, 0x04), clear(52, 0x01)}), chosen(C2, {set(51, 0x04), clear(52, 0x01)}),
          chosen(C3, {set(51, 0x04), set(52, 0x01)})}},
        // 36: remote valet mode.
        {C1,
         {gives(C2, {any(51, 0x20)}), gives(C3, {any(51, 0x10)})},
         {chosen(C1, {clear(51, 0x30)}), chosen(C2, {clear(51, 0x10), set(51, 0x20)}),
          chosen(C3, {clear(51, 0x20), set(51, 0x10)})}},
        // 37: security remote-start application.
        {C1,
         {gives(C2, {any(51, 0x80), any(47, 0x04)}), gives(C3, {any(51, 0x80), any(47, 0x08)})},
         {chosen(C1, {clear(51, 0x80), clear(47, 0x0C)}), chosen(C2, {set(51, 0x80), clear(47, 0x08), set(47, 0x04)}),
          chosen(C3, {set(51, 0x80), clear(47, 0x04), set(47, 0x08)})}},
        // 38: system control by OEM remote; C3 is an extra bit.
        {C1,
         {gives(C4, {any(36, 0x10)}), gives(C2, {any(36, 0x10), any(52, 0x08)}),
          gives(C5, {any(36, 0x10), any(52, 0x08), any(56, 0x80)}), adds(C3, {any(53, 0x02)})},
         {chosen(C1, {clear(52, 0x08), clear(36, 0x10), clear(56, 0xA0)}),
          chosen(C2, {clear(56, 0x80), set(52, 0x08), set(36, 0x10)}), chosen(C3, {set(53, 0x02), set(56, 0x20)}),
          notChosen(C3, {clear(53, 0x02), clear(56, 0x20)}),
          chosen(C4, {clear(56, 0x80), clear(52, 0x08), set(36, 0x10)}),
          chosen(C5, {set(52, 0x08), set(36, 0x10), set(56, 0x80)})}},
        // 39: temperature option.
        {C1, {gives(C2, {any(52, 0x02)})}, {chosen(C1, {clear(52, 0x02)}), chosen(C2, {set(52, 0x02), set(56, 0x40)})}},
    };
    // Returned by reference; the table is never changed after it is built.
    return rules;
}

} // namespace

// Both buffers start zeroed: every block byte is 0 and every function is absent until setBlock,
// setValues or decode fills them.
COptionsGateway::COptionsGateway() : m_block(BlockSize, '\0'), m_values(FunctionCount, '\0')
{
    // Checked only in debug builds: each function number must have exactly one table entry, or the
    // index function − 1 would leave the table.
    Q_ASSERT(int(functionRules().size()) == FunctionCount);
}

// Copies the first BlockSize bytes over the start of the block without changing its size: a
// shorter input leaves the remaining bytes as they were, and a longer input is cut.
void COptionsGateway::setBlock(const QByteArray& bytes)
{
    // The count replaced and the length of the replacement are the same, min(size, BlockSize), so
    // the block never grows or shrinks.
    m_block.replace(0, qMin(int(bytes.size()), BlockSize), bytes.left(BlockSize));
}

// Loads function values the same way setBlock loads bytes: index n − 1 holds function n, a short
// input leaves later functions unchanged and extra bytes are dropped.
void COptionsGateway::setValues(const QByteArray& values)
{
    m_values.replace(0, qMin(int(values.size()), FunctionCount), values.left(FunctionCount));
}

// Puts at most four kit bytes at RfKitByte; fewer bytes overwrite fewer, and the block keeps its
// size because removed and inserted lengths match.
void COptionsGateway::setRfKit(const QByteArray& fourBytes)
{
    const QByteArray kit = fourBytes.left(4);
    m_block.replace(RfKitByte, int(kit.size()), kit);
}

// Rebuilds every function value from the block: each function starts at its start value, then its
// read steps run in table order and each step whose tests all hold changes the value. Example for
// function 8: with b32:80 set and b43 = 9, only the C4 step matches, so the value is C4; with b43
// = 7 no step from C3 to C6 matches and it stays C1, or C2 if b33:02 is set.
void COptionsGateway::decode()
{
    // Read as unsigned, so Below compares 0 to 255: b39 = 0xC0 is below 0xC1 and gives function 3
    // the value C6, where a signed char would read it as negative.
    const auto byteAt = [this](int i) { return quint8(m_block.at(i)); };
    const auto holds = [&](const Test& t) {
        switch (t.check) {
        case Check::AnyBits:
            return (byteAt(t.byte) & t.operand) != 0;
        case Check::NoBits:
            return (byteAt(t.byte) & t.operand) == 0;
        case Check::Equals:
            return byteAt(t.byte) == t.operand;
        case Check::Below:
            return byteAt(t.byte) < t.operand;
        case Check::FunctionSet:
            // Checks the value stored for function `byte`; the ascending loop below has already
            // refreshed it when the number is lower than the current function.
            return value(t.byte) != 0;
        }
        // Reached only for a check value outside the enum; such a test fails.
        return false;
    };

    const auto& rules = functionRules();
    // Ascending order is what makes present() see values decoded in this same call.
    for (int function = 1; function <= FunctionCount; ++function) {
        const FunctionRules& r = rules[std::size_t(function - 1)];
        quint8 v = r.start;
        for (const ReadStep& step : r.read) {
            bool all = true;
            // A step with no tests always applies, because `all` starts true; once a test fails,
            // && skips the remaining tests.
            for (const Test& t : step.when)
                all = all && holds(t);
            if (all)
                v = quint8((v & step.keep) | step.add);
        }
        // Written only after all of this function's steps, so a present() test in a later function
        // sees the final value.
        setValue(function, v);
    }
}

// Writes the values into the block in six passes, one per choice bit from C1 to C6, each going
// over functions 1 to 39. Steps of a later pass override earlier passes, and within a pass a
// higher function number overrides a lower one. Example: functions 18 and 26 both at C2. In pass
// C2, function 18 stores b41 = 0x18, then function 26 stores 0x00, so b41 ends as 0.
void COptionsGateway::encode()
{
    // The adjustments, in this order, before any edit.
    if (value(25) != 0)
        setValue(34, quint8(value(34) & ~(C1 | C2 | C4)));
    else
        m_block[56] = char(quint8(m_block.at(56)) & ~0x40);
    // Function 2 becomes absent, so the passes skip it, unless function 31 is exactly C1; both
    // functions edit the same bytes (32, 34, 36, 37, 48, 51, 57).
    if (value(31) != C1)
        setValue(2, 0);
    // Function 2 is dropped as well when function 12 has C2 or C3, whose edits clear those same
    // output bits.
    if (value(12) & (C2 | C3))
        setValue(2, 0);

    const auto& rules = functionRules();
    // The outer loop is the choice, not the function, so every C1 edit of every function lands
    // before any C2 edit.
    for (const quint8 choice : {C1, C2, C3, C4, C5, C6}) {
        for (int function = 1; function <= FunctionCount; ++function) {
            const quint8 v = value(function);
            // An absent function writes nothing in any pass, not even its notChosen undo steps.
            if (v == 0)
                continue;
            // Any value bit counts, so a value that combines bits (function 24 reading C2 | C3)
            // has both passes applied.
            const bool isChosen = (v & choice) != 0;
            for (const WriteStep& step : rules[std::size_t(function - 1)].write) {
                // A step runs only in its own pass and only when its chosen flag matches; this is
                // how notChosen clears an extra option left unselected, for example b56:08 of
                // function 7 when C4 is not set.
                if (step.choice != choice || step.chosen != isChosen)
                    continue;
                // The edits run in order, so a later edit on the same byte overrides an earlier
                // one.
                for (const Edit& e : step.edits) {
                    const quint8 old = quint8(m_block.at(e.byte));
                    // Store keeps the operand as it is; Clear and Set below rebuild the byte from
                    // its old bits.
                    quint8 now = e.operand;
                    if (e.op == Op::Clear)
                        now = quint8(old & ~e.operand);
                    else if (e.op == Op::Set)
                        now = quint8(old | e.operand);
                    m_block[e.byte] = char(now);
                }
            }
        }
    }
}

// Default values for a reset: every function gets C1 and function 3 gets C3. Functions 22 and 39
// keep their current value.
QByteArray COptionsGateway::defaultValues(const QByteArray& current)
{
    QByteArray values(FunctionCount, char(C1));
    values[3 - 1] = char(C3);
    // A current array too short to hold the function (for example 21 bytes for function 22), or an
    // empty one, leaves it at 0, which means absent.
    for (const int kept : {22, 39})
        values[kept - 1] = kept <= current.size() ? current.at(kept - 1) : '\0';
    return values;
}

// True only when `which` is one of the two model constants ModelB3A or ModelB3B and `b3` equals
// it; any other `which` gives false whatever the byte is.
bool COptionsGateway::isModelB3(quint8 b3, int which)
{
    return (which == ModelB3A || which == ModelB3B) && b3 == which;
}
