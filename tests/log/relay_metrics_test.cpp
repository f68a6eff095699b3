// The families as Prometheus reads them: records go in, the text format comes out of the real
// prometheus-cpp registry and serializer, as a scrape would see it.
#include "line_metrics.h"
#include "open_report.h"
#include "relay_metrics.h"

#include <gtest/gtest.h>

#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <functional>
#include <set>
#include <sstream>

namespace kelvo::log {

namespace {

// 2024-03-07 08:05:03 UTC.
constexpr std::chrono::seconds kCycleStart{1709798703};

CycleRecord FullRecord(int address)
{
    CycleRecord record;
    record.address = address;
    record.time = std::chrono::system_clock::time_point(kCycleStart);
    record.temperature = {21, 58, -3, 40};
    record.maximum = {25, 61, 0, 40};
    for (auto& states : record.states)
        states = DecodeState(0x0000);
    record.threshold = {60, 50, 30};
    record.differential = {5, 2, 1};
    record.reads = 24;
    return record;
}

} // namespace

class RelayMetricsTest : public ::testing::Test {
protected:
    // Every sample line of the text format, "name{labels} value".
    std::string Scrape() const { return prometheus::TextSerializer().Serialize(registry.Collect()); }
    bool Has(const std::string& sample) const { return Scrape().find(sample + "\n") != std::string::npos; }
    bool HasSeries(const std::string& series) const { return Scrape().find(series + " ") != std::string::npos; }

    prometheus::Registry registry;
    RelayMetrics metrics{registry};
};

TEST_F(RelayMetricsTest, ThresholdsAndDifferentialsPerRelayAndKind)
{
    metrics.Record(FullRecord(3));
    const struct {
        const char* sample;
    } expected[] = {
        {R"(kelvo_threshold_celsius{kind="trip",relay="3"} 60)"},
        {R"(kelvo_threshold_celsius{kind="alarm",relay="3"} 50)"},
        {R"(kelvo_threshold_celsius{kind="ventilation",relay="3"} 30)"},
        {R"(kelvo_differential_celsius{kind="trip",relay="3"} 5)"},
        {R"(kelvo_differential_celsius{kind="alarm",relay="3"} 2)"},
        {R"(kelvo_differential_celsius{kind="ventilation",relay="3"} 1)"},
        {R"(kelvo_temperature_celsius{relay="3",sensor="2"} 58)"},
        {R"(kelvo_relay_up{relay="3"} 1)"},
        {R"(kelvo_last_answer_timestamp_seconds{relay="3"} 1709798703)"},
    };
    for (const auto& line : expected)
        EXPECT_TRUE(Has(line.sample)) << line.sample << "\n" << Scrape();
    // The relay has no failure threshold.
    EXPECT_FALSE(HasSeries(R"(kelvo_threshold_celsius{kind="failure",relay="3"})")) << Scrape();
}

TEST_F(RelayMetricsTest, AValueTheCycleDidNotBringIsNotExported)
{
    metrics.Record(FullRecord(1));
    CycleRecord next = FullRecord(1);
    next.threshold[static_cast<std::size_t>(AlarmKind::Trip)].reset();
    next.differential[static_cast<std::size_t>(AlarmKind::Ventilation)].reset();
    next.temperature[0].reset();
    metrics.Record(next);
    EXPECT_FALSE(HasSeries(R"(kelvo_threshold_celsius{kind="trip",relay="1"})")) << Scrape();
    EXPECT_FALSE(HasSeries(R"(kelvo_differential_celsius{kind="ventilation",relay="1"})")) << Scrape();
    EXPECT_FALSE(HasSeries(R"(kelvo_temperature_celsius{relay="1",sensor="1"})")) << Scrape();
    EXPECT_TRUE(Has(R"(kelvo_threshold_celsius{kind="alarm",relay="1"} 50)")) << Scrape();
    // And it comes back with the next read that brings it.
    metrics.Record(FullRecord(1));
    EXPECT_TRUE(Has(R"(kelvo_threshold_celsius{kind="trip",relay="1"} 60)")) << Scrape();
}

TEST_F(RelayMetricsTest, FailedReadsCountedByCauseFromZero)
{
    metrics.Record(FullRecord(2));
    for (const char* cause : {"no_answer", "damaged", "exception", "port_gone", "connection_lost"})
        EXPECT_TRUE(Has(std::string(R"(kelvo_failed_reads_total{cause=")") + cause + R"(",relay="2"} 0)")) << cause;

    CycleRecord failing = FullRecord(2);
    failing.failedBy[static_cast<std::size_t>(ReadFailure::NoAnswer)] = 3;
    failing.failedBy[static_cast<std::size_t>(ReadFailure::Exception)] = 1;
    failing.failedReads = 4;
    metrics.Record(failing);
    metrics.Record(failing);
    EXPECT_TRUE(Has(R"(kelvo_failed_reads_total{cause="no_answer",relay="2"} 6)")) << Scrape();
    EXPECT_TRUE(Has(R"(kelvo_failed_reads_total{cause="exception",relay="2"} 2)")) << Scrape();
    EXPECT_TRUE(Has(R"(kelvo_failed_reads_total{cause="damaged",relay="2"} 0)")) << Scrape();
    EXPECT_FALSE(HasSeries(R"(kelvo_failed_reads_total{cause="unknown",relay="2"})")) << Scrape();
}

// A relay that is watched but has had no cycle yet (its line not open) is there as not answering,
// with its counters at 0: a rule on kelvo_relay_up == 0 sees it from the first scrape.
TEST_F(RelayMetricsTest, AWatchedRelayIsSilentUntilItsFirstCycle)
{
    metrics.Watch(5);
    EXPECT_TRUE(Has(R"(kelvo_relay_up{relay="5"} 0)")) << Scrape();
    EXPECT_TRUE(Has(R"(kelvo_failed_reads_total{cause="connection_lost",relay="5"} 0)")) << Scrape();
    metrics.Record(FullRecord(5));
    EXPECT_TRUE(Has(R"(kelvo_relay_up{relay="5"} 1)")) << Scrape();
    // Watching it again (a line opened anew) does not take back what its cycles said.
    metrics.Watch(5);
    EXPECT_TRUE(Has(R"(kelvo_relay_up{relay="5"} 1)")) << Scrape();
}

// The line's state as a state set: open, or not open for exactly one cause, and every cause a
// series at all times.
TEST(LineMetrics, OpenOrNotOpenForOneCause)
{
    prometheus::Registry registry;
    LineMetrics line(registry, "socket://127.0.0.1:4997");
    const auto scrape = [&] { return prometheus::TextSerializer().Serialize(registry.Collect()); };
    const auto value = [&](const std::string& series) -> std::optional<double> {
        std::istringstream text(scrape());
        for (std::string row; std::getline(text, row);) {
            if (row.starts_with(series + " "))
                return std::stod(row.substr(series.size() + 1));
        }
        return std::nullopt;
    };
    const std::string open = R"(kelvo_line_open{line="socket://127.0.0.1:4997"})";
    const auto failure = [](const char* cause) {
        return std::string(R"(kelvo_line_open_failure{cause=")") + cause + R"(",line="socket://127.0.0.1:4997"})";
    };
    const auto lit = [&] {
        int count = 0;
        for (int cause : kOpenCauses)
            count += value(failure(OpenCauseName(cause))) == 1.0;
        return count;
    };
    const struct {
        std::function<void()> step;
        double open;
        const char* cause; // the one cause at 1, or none
    } steps[] = {
        {[] {}, 0, nullptr},
        {[&] { line.NotOpened(KELVO_OPEN_CONNECTION_REFUSED); }, 0, "connection_refused"},
        {[&] { line.NotOpened(KELVO_OPEN_NOT_UNDERSTOOD); }, 0, "not_understood"},
        {[&] { line.Opened(); }, 1, nullptr},
        {[&] { line.Lost(); }, 0, nullptr},
        {[&] { line.NotOpened(KELVO_OPEN_TIMED_OUT); }, 0, "timed_out"},
    };
    int index = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        s.step();
        EXPECT_EQ(value(open), s.open) << scrape();
        for (int cause : kOpenCauses)
            EXPECT_TRUE(value(failure(OpenCauseName(cause))).has_value()) << OpenCauseName(cause) << "\n" << scrape();
        EXPECT_EQ(lit(), s.cause ? 1 : 0) << scrape();
        if (s.cause) {
            EXPECT_EQ(value(failure(s.cause)), 1.0) << scrape();
        }
    }
}

TEST_F(RelayMetricsTest, LastAnswerIsTheLastAnsweredCycle)
{
    metrics.Record(FullRecord(1));
    CycleRecord silent;
    silent.address = 1;
    silent.time = std::chrono::system_clock::time_point(kCycleStart + std::chrono::seconds(5));
    silent.reads = 12;
    silent.failedReads = 12;
    silent.failedBy[static_cast<std::size_t>(ReadFailure::NoAnswer)] = 12;
    metrics.Record(silent);
    EXPECT_TRUE(Has(R"(kelvo_relay_up{relay="1"} 0)")) << Scrape();
    EXPECT_TRUE(Has(R"(kelvo_last_answer_timestamp_seconds{relay="1"} 1709798703)")) << Scrape();
    // A relay that has never answered has no time of a last answer.
    silent.address = 4;
    metrics.Record(silent);
    EXPECT_FALSE(HasSeries(R"(kelvo_last_answer_timestamp_seconds{relay="4"})")) << Scrape();
}

} // namespace kelvo::log
