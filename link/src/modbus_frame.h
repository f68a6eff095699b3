// The two Modbus RTU services of the link: request frames, the checks of an answer in the
// order of the transaction algorithm, and the text of a device exception.
// Pure functions over byte spans: no port, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvo::link {

inline constexpr std::uint8_t kFunctionReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kFunctionWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kExceptionFlag = 0x80;     // bit 7 of the function code
inline constexpr std::uint16_t kReadQuantity = 0x0001;   // one register per read

inline constexpr std::size_t kRequestSize = 8;           // every request of the link
inline constexpr std::size_t kResponseCapacity = 260;    // the most one read may deliver
inline constexpr std::size_t kCrcSize = 2;

// Byte offsets in requests and answers.
inline constexpr std::size_t kOffsetSlave = 0;
inline constexpr std::size_t kOffsetFunction = 1;
inline constexpr std::size_t kOffsetRegister = 2;        // requests: register, high byte first
inline constexpr std::size_t kOffsetQuantityOrValue = 4; // requests: quantity (03) or value (06)
inline constexpr std::size_t kOffsetRequestCrc = 6;      // requests: CRC, low byte first
inline constexpr std::size_t kOffsetByteCount = 2;       // read answers
inline constexpr std::size_t kOffsetReadData = 3;        // read answers: first data byte
inline constexpr std::size_t kOffsetExceptionCode = 2;   // exception answers

inline constexpr std::size_t kMinimumAnswerSize = 4;     // 3 bytes or fewer are no answer
inline constexpr std::size_t kReadAnswerOverhead = 5;    // address, function, count, CRC
inline constexpr std::size_t kWriteAnswerSize = 8;
// A read answer must carry at least the two bytes of the value; with fewer, the "value" would
// be made of CRC bytes (see CheckReadAnswer).
inline constexpr std::uint8_t kMinimumReadByteCount = 2;

// The only parts of the int arguments that go on the wire.
constexpr std::uint8_t SlaveByte(int slaveAddress)
{
    return static_cast<std::uint8_t>(static_cast<unsigned int>(slaveAddress) & 0xFFu);
}
constexpr std::uint16_t Low16(int value)
{
    return static_cast<std::uint16_t>(static_cast<unsigned int>(value) & 0xFFFFu);
}

using RequestSpan = std::span<std::uint8_t, kRequestSize>;

// Fill the 8 request bytes, CRC included.
void BuildReadRequest(RequestSpan request, int slaveAddress, int registerAddress);
void BuildWriteRequest(RequestSpan request, int slaveAddress, int registerAddress, int value);

// Outcome of the answer checks; each refusal is named after the check that refuses, so a test
// can see that the checks run in the algorithm's order.
enum class AnswerVerdict {
    TooShort,          // 3 bytes or fewer
    WrongSlave,        // byte 0 is another slave's address
    BadCrc,            // the CRC of the bytes before the last two differs from them
    Exception,         // accepted: the device reported an error
    WrongFunction,     // not the function of the request
    WrongLength,       // byte count + 5 (read) or 8 (write) differs from bytes received
    ByteCountTooSmall, // read answers with fewer than 2 data bytes
    Accepted,
};

struct AnswerCheck {
    AnswerVerdict verdict = AnswerVerdict::TooShort;
    std::uint16_t value = 0;         // Accepted read answer: data byte 0 * 256 + data byte 1
    std::uint8_t function = 0;       // Exception: the function code with bit 7 cleared
    std::uint8_t exceptionCode = 0;  // Exception: the device's code

    // The entry points' result: 1 for a completed exchange, 0 for no valid answer.
    bool Completed() const
    {
        return verdict == AnswerVerdict::Accepted || verdict == AnswerVerdict::Exception;
    }
};

AnswerCheck CheckReadAnswer(std::span<const std::uint8_t> answer, std::uint8_t slave);
AnswerCheck CheckWriteAnswer(std::span<const std::uint8_t> answer, std::uint8_t slave);

// How far the bytes received so far are from an answer of the service: what decides how long a
// read waits for more. The slave, the function and a read answer's byte count tell how long the
// answer will be.
enum class AnswerProgress {
    Incomplete, // may still become a whole answer: more bytes are awaited
    Whole,      // as long as its kind says, or longer (the checks judge it)
    Hopeless,   // can never become a valid answer: another slave, another function
};
AnswerProgress ProgressOf(std::span<const std::uint8_t> bytes, std::uint8_t slave,
                          std::uint8_t function);
// How many more bytes must arrive before the bytes so far can be a whole answer: its length
// once the bytes tell it, else the shortest answer they can still become (an exception's). 0
// when they may be whole now, can never be an answer, or are none.
std::size_t BytesStillDue(std::span<const std::uint8_t> bytes, std::uint8_t slave, std::uint8_t function);

// "Устройство вернуло ошибку:\r\n\nФункция - %d\r\nКод ошибки - %d " plus the code's name.
std::string ExceptionText(std::uint8_t function, std::uint8_t exceptionCode);

} // namespace kelvo::link
