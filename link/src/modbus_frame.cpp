/*
 * Builds the two fixed-size RTU requests and judges the bytes that come back. The read and write
 * builders differ only in function code and in the word written after the register. Each answer
 * check runs CheckCommon first, then its own function and length checks, and reports one
 * AnswerVerdict with value or exception fields. ProgressOf and BytesStillDue look at a partial
 * stream to say whether an answer is whole, still growing or can never become the awaited one.
 */
#include "modbus_frame.h"

#include "modbus_crc.h"

namespace kelvo::link {

namespace {

// Most significant byte first, as Modbus fields go on the wire.
void PutBigEndian(RequestSpan request, std::size_t offset, std::uint16_t word)
{
    request[offset] = static_cast<std::uint8_t>(word >> 8);
    request[offset + 1] = static_cast<std::uint8_t>(word & 0xFFu);
}

void BuildRequest(RequestSpan request, int slaveAddress, std::uint8_t function,
                  int registerAddress, std::uint16_t word)
{
    request[kOffsetSlave] = SlaveByte(slaveAddress);
    request[kOffsetFunction] = function;
    PutBigEndian(request, kOffsetRegister, Low16(registerAddress));
    PutBigEndian(request, kOffsetQuantityOrValue, word);
    // The CRC covers every byte before its slot and is sent low byte first, the reverse of the
    // fields above.
    const std::uint16_t crc = ModbusCrc(request.first<kOffsetRequestCrc>());
    request[kOffsetRequestCrc] = static_cast<std::uint8_t>(crc & 0xFFu);
    request[kOffsetRequestCrc + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// The checks common to both services: length, slave address, CRC, exception flag. Returns true
// when the answer is decided (refused, or an exception) and the service's own check of function
// code and length must not run.
bool CheckCommon(std::span<const std::uint8_t> answer, std::uint8_t slave, AnswerCheck& check)
{
    // Checked first so that the slave, function and CRC indexing below stays in range.
    if (answer.size() < kMinimumAnswerSize) {
        check.verdict = AnswerVerdict::TooShort;
        return true;
    }
    if (answer[kOffsetSlave] != slave) {
        check.verdict = AnswerVerdict::WrongSlave;
        return true;
    }
    // An answer of n bytes has its CRC computed over bytes 0 to n-3 and compared with byte n-2
    // (low) and byte n-1 (high).
    const std::size_t body = answer.size() - kCrcSize;
    const std::uint16_t crc = ModbusCrc(answer.first(body));
    if (answer[body] != (crc & 0xFFu) || answer[body + 1] != (crc >> 8)) {
        check.verdict = AnswerVerdict::BadCrc;
        return true;
    }
    // Whatever function the exception carries is shown: the text does not compare it with
    // the request.
    if ((answer[kOffsetFunction] & kExceptionFlag) != 0) {
        check.verdict = AnswerVerdict::Exception;
        // The flag is cleared so the text shows the plain function code.
        check.function = static_cast<std::uint8_t>(answer[kOffsetFunction] & ~kExceptionFlag);
        check.exceptionCode = answer[kOffsetExceptionCode];
        return true;
    }
    return false;
}

} // namespace

void BuildReadRequest(RequestSpan request, int slaveAddress, int registerAddress)
{
    // Only the first requested register is taken from the answer, in CheckReadAnswer.
    BuildRequest(request, slaveAddress, kFunctionReadHoldingRegisters, registerAddress,
                 kReadQuantity);
}

void BuildWriteRequest(RequestSpan request, int slaveAddress, int registerAddress, int value)
{
    // The value travels in the field where a read puts its quantity.
    BuildRequest(request, slaveAddress, kFunctionWriteSingleRegister, registerAddress,
                 Low16(value));
}

AnswerCheck CheckReadAnswer(std::span<const std::uint8_t> answer, std::uint8_t slave)
{
    AnswerCheck check;
    if (CheckCommon(answer, slave, check)) {
        return check;
    }
    // Reached only without the exception flag, so any other function code here is a wrong answer.
    if (answer[kOffsetFunction] != kFunctionReadHoldingRegisters) {
        check.verdict = AnswerVerdict::WrongFunction;
        return check;
    }
    const std::uint8_t byteCount = answer[kOffsetByteCount];
    // The declared count must match the received size exactly: an answer longer or shorter than
    // its count says is refused, not cut down.
    if (byteCount + kReadAnswerOverhead != answer.size()) {
        check.verdict = AnswerVerdict::WrongLength;
        return check;
    }
    // With a byte count of 0 or 1 the two "value" bytes at offsets
    // 3 and 4 would be CRC bytes, so such an answer is refused instead of stored.
    if (byteCount < kMinimumReadByteCount) {
        check.verdict = AnswerVerdict::ByteCountTooSmall;
        return check;
    }
    check.verdict = AnswerVerdict::Accepted;
    // Big-endian; data bytes past the first register are ignored.
    check.value = static_cast<std::uint16_t>(answer[kOffsetReadData] * 256u +
                                             answer[kOffsetReadData + 1]);
    return check;
}

AnswerCheck CheckWriteAnswer(std::span<const std::uint8_t> answer, std::uint8_t slave)
{
    AnswerCheck check;
    if (CheckCommon(answer, slave, check)) {
        return check;
    }
    if (answer[kOffsetFunction] != kFunctionWriteSingleRegister) {
        check.verdict = AnswerVerdict::WrongFunction;
        return check;
    }
    // The echoed register and value are not compared with the request: a relay may echo them as it likes.
    check.verdict = answer.size() == kWriteAnswerSize ? AnswerVerdict::Accepted
                                                      : AnswerVerdict::WrongLength;
    return check;
}

AnswerProgress ProgressOf(std::span<const std::uint8_t> bytes, std::uint8_t slave,
                          std::uint8_t function)
{
    // Slave, flagged function, exception code and two CRC bytes.
    constexpr std::size_t kExceptionAnswerSize = 5;
    if (bytes.empty()) {
        return AnswerProgress::Incomplete;
    }
    // A wrong first byte can never grow into the awaited answer, so waiting for more would be
    // pointless.
    if (bytes[kOffsetSlave] != slave) {
        return AnswerProgress::Hopeless;
    }
    if (bytes.size() <= kOffsetFunction) {
        return AnswerProgress::Incomplete;
    }
    const std::uint8_t answered = bytes[kOffsetFunction];
    std::size_t length = 0;
    if ((answered & kExceptionFlag) != 0) {
        length = kExceptionAnswerSize;
    } else if (answered != function) {
        return AnswerProgress::Hopeless;
    } else if (function == kFunctionReadHoldingRegisters) {
        // The read answer's length is known only once its byte count has arrived.
        if (bytes.size() <= kOffsetByteCount) {
            return AnswerProgress::Incomplete;
        }
        length = bytes[kOffsetByteCount] + kReadAnswerOverhead;
    } else {
        length = kWriteAnswerSize;
    }
    // Whole means only that enough bytes are in; surplus bytes also count as Whole, and CRC and
    // exact length are left to the Check functions.
    return bytes.size() >= length ? AnswerProgress::Whole : AnswerProgress::Incomplete;
}

std::size_t BytesStillDue(std::span<const std::uint8_t> bytes, std::uint8_t slave, std::uint8_t function)
{
    constexpr std::size_t kShortestAnswerSize = 5; // an exception answer
    // Whole and Hopeless both give 0, so 0 does not mean the answer is good.
    if (bytes.empty() || ProgressOf(bytes, slave, function) != AnswerProgress::Incomplete) {
        return 0;
    }
    // While the function byte or byte count is missing, the shortest possible answer is assumed,
    // so a reader never waits for bytes that may not come; three bytes of an exception answer in
    // leaves 5 - 3 = 2 due.
    std::size_t length = kShortestAnswerSize;
    if (bytes.size() > kOffsetFunction && (bytes[kOffsetFunction] & kExceptionFlag) == 0) {
        if (function != kFunctionReadHoldingRegisters) {
            length = kWriteAnswerSize;
        } else if (bytes.size() > kOffsetByteCount) {
            length = bytes[kOffsetByteCount] + kReadAnswerOverhead;
        }
    }
    return length > bytes.size() ? length - bytes.size() : 0;
}

std::string ExceptionText(std::uint8_t function, std::uint8_t exceptionCode)
{
    std::string text = "Устройство вернуло ошибку:\r\n\nФункция - ";
    text += std::to_string(function);
    text += "\r\nКод ошибки - ";
    text += std::to_string(exceptionCode);
    text += ' ';
    switch (exceptionCode) {
    case 1: text += "(ILLEGAL FUNCTION)"; break;
    case 2: text += "(ILLEGAL DATA ADDRESS)"; break;
    case 3: text += "(ILLEGAL DATA VALUE)"; break;
    case 4: text += "(SLAVE DEVICE FAILURE)"; break;
    case 7: text += "(NEGATIVE ACKNOWLEDGE)"; break;
    default: break; // the other codes have no name in the text
    }
    return text;
}

} // namespace kelvo::link
