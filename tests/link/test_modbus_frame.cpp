// CRC, request frames, the answer checks as one table, and the exception texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus_crc.h"
#include "modbus_frame.h"

namespace kelvo::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes WithCrc(Bytes bytes)
{
    // The CRC goes low byte first: {01 03 01 00 00 01} gains 85 F6, as the test below shows.
    const std::uint16_t crc = ModbusCrc(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// Takes the first part by value so it can append to it and return it.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ReadRequest(int slave, int reg)
{
    // The span's fixed extent matches the vector's size, which is exactly kRequestSize.
    Bytes request(kRequestSize);
    BuildReadRequest(std::span<std::uint8_t, kRequestSize>(request.data(), kRequestSize), slave, reg);
    return request;
}

Bytes WriteRequest(int slave, int reg, int value)
{
    Bytes request(kRequestSize);
    BuildWriteRequest(std::span<std::uint8_t, kRequestSize>(request.data(), kRequestSize), slave, reg,
                      value);
    return request;
}

TEST(ModbusCrc, CheckValueOver123456789)
{
    const std::string text = "123456789";
    const Bytes bytes(text.begin(), text.end());
    // The value ModbusCrc gives for the nine ASCII digits "123456789".
    EXPECT_EQ(ModbusCrc(bytes), 0x4B37);
}

TEST(ModbusCrc, EmptyInputIsTheInitialValue)
{
    // Over no bytes the register keeps its starting value 0xFFFF.
    EXPECT_EQ(ModbusCrc({}), 0xFFFF);
}

TEST(ModbusCrc, SpecificationFramesCarryTheirCrcLowByteFirst)
{
    EXPECT_EQ(WithCrc({0x01, 0x03, 0x01, 0x00, 0x00, 0x01}),
              (Bytes{0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x85, 0xF6}));
    EXPECT_EQ(WithCrc({0x01, 0x03, 0x02, 0x00, 0x2D}), (Bytes{0x01, 0x03, 0x02, 0x00, 0x2D, 0x78, 0x59}));
    EXPECT_EQ(WithCrc({0x01, 0x83, 0x02}), (Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}));
}

TEST(RequestFrame, ReadOfRegister256FromSlave1)
{
    EXPECT_EQ(ReadRequest(1, 256), (Bytes{0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x85, 0xF6}));
}

TEST(RequestFrame, WriteOf0xFFD8ToRegister302)
{
    const Bytes expected{0x01, 0x06, 0x01, 0x2E, 0xFF, 0xD8, 0xA9, 0x95};
    EXPECT_EQ(WriteRequest(1, 302, 0xFFD8), expected);
    // 65536 - 40 = 65496 = 0xFFD8, so -40 and 0xFFD8 give the same two value bytes.
    EXPECT_EQ(WriteRequest(1, 302, -40), expected); // the same 16 bits
}

TEST(RequestFrame, OnlyTheLowBitsOfTheArgumentsGoOnTheWire)
{
    EXPECT_EQ(ReadRequest(257, 256), ReadRequest(1, 256));          // address: low 8 bits
    EXPECT_EQ(ReadRequest(1, 65536 + 256), ReadRequest(1, 256));    // register: low 16 bits
    // -255 is 0x...FF01 in two's complement, so its low byte is 0x01.
    EXPECT_EQ(ReadRequest(-255, 256), ReadRequest(1, 256));         // -255 = 0x...01
    const Bytes big = WriteRequest(1, 302, 70000);                  // 70000 = 0x11170
    EXPECT_EQ(big[4], 0x11);
    EXPECT_EQ(big[5], 0x70);
    EXPECT_EQ(big, WriteRequest(1, 302, 0x1170));
    const Bytes negative = WriteRequest(1, 302, -5);
    EXPECT_EQ(negative[4], 0xFF);
    EXPECT_EQ(negative[5], 0xFB);
    EXPECT_EQ(SlaveByte(257), 1);
    EXPECT_EQ(Low16(70000), 0x1170);
    EXPECT_EQ(Low16(-5), 0xFFFB);
}

TEST(RequestFrame, EveryRequestEndsWithTheCrcOfItsFirstSixBytes)
{
    // A read and a write request, each equal to its first six bytes passed through WithCrc.
    for (const Bytes& request : {ReadRequest(17, 348), WriteRequest(247, 0xFFFF, 0x1234)}) {
        const Bytes body(request.begin(), request.begin() + 6);
        EXPECT_EQ(WithCrc(body), request);
    }
}

// Chooses which checker a table row goes through: CheckReadAnswer or CheckWriteAnswer.
enum class Service { Read, Write };

// `value` is compared only for accepted reads; `function` and `code` only for exceptions.
struct AnswerCase {
    const char* name;
    Service service;
    Bytes answer;
    AnswerVerdict verdict;
    std::uint16_t value = 0;       // read answers accepted
    std::uint8_t function = 0;     // exceptions
    std::uint8_t code = 0;
};

std::vector<AnswerCase> AnswerTable()
{
    // 0x0063 is 99, the value that would be stored if a late answer were taken.
    const Bytes lateAnswer = WithCrc({0x01, 0x03, 0x02, 0x00, 0x63}); // value 99, an earlier answer
    const Bytes answer45{0x01, 0x03, 0x02, 0x00, 0x2D, 0x78, 0x59};
    const Bytes writeEcho{0x01, 0x06, 0x01, 0x2E, 0xFF, 0xD8, 0xA9, 0x95};
    // `corrupted` flips the low bit of the value's low byte; `corruptedCrc` flips the top bit of
    // the CRC's high byte.
    Bytes corrupted = answer45;
    corrupted[4] ^= 0x01;
    Bytes corruptedCrc = answer45;
    corruptedCrc[6] ^= 0x80;
    // Byte count 255 plus 255 data bytes beginning AB CD, then the CRC: 3 + 255 + 2 = 260 bytes,
    // the most a response can hold, with value 0xABCD.
    Bytes biggest{0x01, 0x03, 0xFF};
    for (int i = 0; i < 255; ++i) {
        biggest.push_back(static_cast<std::uint8_t>(i == 0 ? 0xAB : i == 1 ? 0xCD : i));
    }
    biggest = WithCrc(biggest);

    using enum AnswerVerdict;
    // The tail of the late answer begins with its 0x00 value byte, so the slave check refuses it
    // before the CRC is reached; "exception of 4 bytes" takes its code from the CRC's low byte.
    // The ordered rows pin the checks: fewer than four bytes, then slave, then CRC, then function,
    // then length.
    return {
        // Read answers.
        {"the read answer carrying 45", Service::Read, answer45, Accepted, 45},
        {"byte count 4 with 9 bytes: first two data bytes", Service::Read,
         WithCrc({0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78}), Accepted, 0x1234},
        {"byte count 255, 260 bytes", Service::Read, biggest, Accepted, 0xABCD},
        {"value 0xFFFF unsigned", Service::Read, WithCrc({0x01, 0x03, 0x02, 0xFF, 0xFF}), Accepted, 0xFFFF},
        {"byte count 0 (value would be CRC bytes)", Service::Read, WithCrc({0x01, 0x03, 0x00}),
         ByteCountTooSmall},
        {"byte count 1", Service::Read, WithCrc({0x01, 0x03, 0x01, 0x07}), ByteCountTooSmall},
        {"byte count 2 but 8 bytes", Service::Read, WithCrc({0x01, 0x03, 0x02, 0x00, 0x2D, 0x00}),
         WrongLength},
        {"byte count 4 but 7 bytes", Service::Read, WithCrc({0x01, 0x03, 0x04, 0x00, 0x2D}), WrongLength},
        {"4 bytes with a correct CRC", Service::Read, WithCrc({0x01, 0x03}), WrongLength},
        {"write echo to a read", Service::Read, writeEcho, WrongFunction},
        {"another slave address", Service::Read, WithCrc({0x02, 0x03, 0x02, 0x00, 0x2D}), WrongSlave},
        {"one corrupted data byte", Service::Read, corrupted, BadCrc},
        {"one corrupted CRC byte", Service::Read, corruptedCrc, BadCrc},
        {"late earlier answer, then the new one", Service::Read, Concat(lateAnswer, answer45), BadCrc},
        {"tail of a late answer, then the new one", Service::Read,
         Concat(Bytes(lateAnswer.begin() + 3, lateAnswer.end()), answer45), WrongSlave},
        {"nothing", Service::Read, {}, TooShort},
        {"1 byte", Service::Read, {0x01}, TooShort},
        {"2 bytes", Service::Read, {0x01, 0x03}, TooShort},
        {"3 bytes", Service::Read, {0x01, 0x03, 0x02}, TooShort},
        {"exception to a read, code 2", Service::Read, {0x01, 0x83, 0x02, 0xC0, 0xF1}, Exception, 0, 3, 2},
        {"exception carrying function 6 to a read", Service::Read, WithCrc({0x01, 0x86, 0x06}),
         Exception, 0, 6, 6},
        {"exception of 4 bytes", Service::Read, WithCrc({0x01, 0x83}), Exception, 0, 3,
         WithCrc({0x01, 0x83})[2]},
        {"exception of 6 bytes", Service::Read, WithCrc({0x01, 0x83, 0x04, 0x00}), Exception, 0, 3, 4},
        {"exception with a bad CRC", Service::Read, {0x01, 0x83, 0x02, 0xC0, 0xF2}, BadCrc},
        {"exception from another slave", Service::Read, WithCrc({0x05, 0x83, 0x02}), WrongSlave},
        // The order of the checks: the earlier step decides.
        {"3 bytes from another slave", Service::Read, {0x09, 0x03, 0x02}, TooShort},
        {"another slave and a bad CRC", Service::Read, {0x02, 0x03, 0x02, 0x00, 0x2D, 0x78, 0x59},
         WrongSlave},
        {"bad CRC on a wrong function", Service::Read, {0x01, 0x04, 0x02, 0x00, 0x2D, 0x00, 0x00}, BadCrc},
        {"wrong function and wrong length", Service::Read, WithCrc({0x01, 0x04, 0x09, 0x00, 0x2D}),
         WrongFunction},
        // Write answers.
        {"the write echo of 0xFFD8 to 302", Service::Write, writeEcho, Accepted},
        {"echo of another register and value", Service::Write,
         WithCrc({0x01, 0x06, 0x00, 0x10, 0x12, 0x34}), Accepted},
        {"write answer of 7 bytes", Service::Write, WithCrc({0x01, 0x06, 0x01, 0x2E, 0xFF}), WrongLength},
        {"write answer of 9 bytes", Service::Write, WithCrc({0x01, 0x06, 0x01, 0x2E, 0xFF, 0xD8, 0x00}),
         WrongLength},
        {"read answer to a write", Service::Write, answer45, WrongFunction},
        {"write echo from another slave", Service::Write,
         WithCrc({0x02, 0x06, 0x01, 0x2E, 0xFF, 0xD8}), WrongSlave},
        {"write echo with a corrupted byte", Service::Write,
         Bytes{0x01, 0x06, 0x01, 0x2E, 0xFF, 0xD9, 0xA9, 0x95}, BadCrc},
        {"late earlier echo, then the new one", Service::Write, Concat(writeEcho, writeEcho), BadCrc},
        {"3 bytes to a write", Service::Write, {0x01, 0x06, 0x01}, TooShort},
        {"nothing to a write", Service::Write, {}, TooShort},
        {"exception to a write, code 3", Service::Write, WithCrc({0x01, 0x86, 0x03}), Exception, 0, 6, 3},
        {"exception carrying function 3 to a write", Service::Write, {0x01, 0x83, 0x02, 0xC0, 0xF1},
         Exception, 0, 3, 2},
    };
}

TEST(AnswerTable, EveryCaseGetsItsVerdict)
{
    for (const AnswerCase& c : AnswerTable()) {
        SCOPED_TRACE(c.name);
        // Every row is checked as an answer to slave 1.
        const AnswerCheck check = c.service == Service::Read ? CheckReadAnswer(c.answer, 1)
                                                             : CheckWriteAnswer(c.answer, 1);
        EXPECT_EQ(check.verdict, c.verdict);
        // Completed() is true for an accepted answer or an exception and false for every refusal.
        const bool completed = c.verdict == AnswerVerdict::Accepted || c.verdict == AnswerVerdict::Exception;
        EXPECT_EQ(check.Completed(), completed);
        if (c.verdict == AnswerVerdict::Accepted && c.service == Service::Read) {
            EXPECT_EQ(check.value, c.value);
        }
        if (c.verdict == AnswerVerdict::Exception) {
            EXPECT_EQ(check.function, c.function);
            EXPECT_EQ(check.exceptionCode, c.code);
        }
    }
}

TEST(AnswerTable, SlaveComparedWithTheLow8BitsOfTheAddress)
{
    const Bytes answer45{0x01, 0x03, 0x02, 0x00, 0x2D, 0x78, 0x59};
    // SlaveByte(257) is 1, so an answer from slave 1 matches the low 8 bits of 257.
    EXPECT_EQ(CheckReadAnswer(answer45, SlaveByte(257)).verdict, AnswerVerdict::Accepted);
    EXPECT_EQ(CheckReadAnswer(answer45, SlaveByte(2)).verdict, AnswerVerdict::WrongSlave);
}

// How many more bytes an answer under way needs before it can be whole: what a read may sleep
// through. Never more than the answer can still take, or the read would sleep past its end.
struct DueCase {
    const char* name;
    Bytes bytes;
    std::uint8_t function;
    // The bytes a read may still wait for, given what has arrived so far.
    std::size_t due;
};

TEST(BytesStillDue, Table)
{
    // A read with byte count 2 is 3 + 2 + 2 = 7 bytes; with 3 held, 4 are due. A bare slave byte
    // can still be a 5-byte exception, so 4 are due. A wrong slave or function gives 0: nothing to
    // wait for.
    const DueCase cases[] = {
        {"nothing yet: unknown", {}, 0x03, 0},
        {"the slave only: at least an exception answer", {0x01}, 0x03, 4},
        {"slave and function of a read: still at least an exception answer", {0x01, 0x03}, 0x03, 3},
        {"a read's byte count 2: seven bytes in all", {0x01, 0x03, 0x02}, 0x03, 4},
        {"a read's byte count 4: nine bytes in all", {0x01, 0x03, 0x04, 0x00}, 0x03, 5},
        {"an exception: five bytes", {0x01, 0x83}, 0x03, 3},
        {"a write's answer: eight bytes", {0x01, 0x06, 0x01}, 0x06, 5},
        {"a whole read answer", WithCrc({0x01, 0x03, 0x02, 0x00, 0x01}), 0x03, 0},
        {"another slave can never be an answer", {0x02, 0x03, 0x02}, 0x03, 0},
        {"another function can never be an answer", {0x01, 0x04, 0x02}, 0x03, 0},
    };
    for (const DueCase& c : cases) {
        // Every row expects slave 0x01.
        EXPECT_EQ(BytesStillDue(c.bytes, 0x01, c.function), c.due) << c.name;
    }
}

// Head shared by every exception text, up to the function number.
constexpr const char* kExceptionHead = "Устройство вернуло ошибку:\r\n\nФункция - ";

TEST(ExceptionText, NamedCodes)
{
    const std::string head = kExceptionHead;
    // Codes 1, 2, 3, 4 and 7 carry a name in parentheses after the number.
    EXPECT_EQ(ExceptionText(3, 1), head + "3\r\nКод ошибки - 1 (ILLEGAL FUNCTION)");
    EXPECT_EQ(ExceptionText(3, 2), head + "3\r\nКод ошибки - 2 (ILLEGAL DATA ADDRESS)");
    EXPECT_EQ(ExceptionText(6, 3), head + "6\r\nКод ошибки - 3 (ILLEGAL DATA VALUE)");
    EXPECT_EQ(ExceptionText(3, 4), head + "3\r\nКод ошибки - 4 (SLAVE DEVICE FAILURE)");
    EXPECT_EQ(ExceptionText(3, 7), head + "3\r\nКод ошибки - 7 (NEGATIVE ACKNOWLEDGE)");
}

TEST(ExceptionText, OtherCodesEndWithTheBlank)
{
    const std::string head = kExceptionHead;
    // Codes without a name end with the blank after the number; the function is printed as given,
    // even 127.
    for (int code : {0, 5, 6, 8, 9, 100, 255}) {
        EXPECT_EQ(ExceptionText(3, static_cast<std::uint8_t>(code)),
                  head + "3\r\nКод ошибки - " + std::to_string(code) + " ");
    }
    EXPECT_EQ(ExceptionText(6, 6), head + "6\r\nКод ошибки - 6 ");
    EXPECT_EQ(ExceptionText(127, 255), head + "127\r\nКод ошибки - 255 ");
}

} // namespace
} // namespace kelvo::link
