// The page's server, over sockets: what it answers, whom it refuses, and that it stays awake
// whatever hangs on it.
#include "fleet/store/health.h"
#include "fleet/web/web.h"
#include "host/failure.h"
#include "host/socket.h"
#include "tools/fleet/shelf.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace dtfleet {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char *hostile = "</script>\"\\\n<img src=x onerror=alert(1)>";
constexpr Microseconds long_ago = 1'000'000'000'000'000;

dtctl::Fd connected(uint16_t port) {
    dtctl::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = dtctl::resolve("127.0.0.1", port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    return fd;
}

bool put(const dtctl::Fd &fd, const std::string &text) {
    return ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) >= 0;
}

// All that comes until the other side closes.
std::string rest_of(const dtctl::Fd &fd) {
    std::string text;
    char part[4096];
    for (ssize_t size; (size = ::recv(fd.get(), part, sizeof part, 0)) > 0;)
        text.append(part, static_cast<size_t>(size));
    return text;
}

class WebTest : public testing::Test {
protected:
    WebTest() {
        inventory.web_bind = "127.0.0.1:0";
        inventory.limits.run = Seconds(30);
        turn();
    }
    void turn(std::string not_ready = "") {
        Snapshot snapshot;
        snapshot.turned = now();
        snapshot.not_ready = std::move(not_ready);
        snapshot.statistics.runs[3] = 5;
        snapshot.statistics.to_end.add(7ms);
        snapshot.statistics.to_end.add(70s);
        board.put(snapshot);
    }
    void start(const WebBounds &bounds = {}) {
        web.emplace(
            inventory, "fleet.toml", board, [this] { return std::make_unique<Shelved>(shelf); },
            bounds);
    }
    std::string exchange(const std::string &request) const {
        const dtctl::Fd fd = connected(web->port());
        put(fd, request);
        return rest_of(fd);
    }
    std::string get(const std::string &path, const std::string &headers = "Host: localhost\r\n",
                    const std::string &method = "GET") const {
        return exchange(method + " " + path + " HTTP/1.1\r\nConnection: close\r\n" + headers +
                        "\r\n");
    }
    static std::string body(const std::string &answer) {
        return answer.substr(answer.find("\r\n\r\n") + 4);
    }
    json api(const std::string &path) const { return json::parse(body(get(path))); }
    static std::string tag(const std::string &answer) {
        const size_t begin = answer.find("ETag: ") + 6;
        return answer.substr(begin, answer.find('\r', begin) - begin);
    }

    Inventory inventory;
    Board board;
    Shelf shelf;
    std::optional<Web> web;
};

// ---- who is let in ------------------------------------------------------------------------------

TEST_F(WebTest, RefusesWhatIsNoReadingUnderANameOfItsOwn) {
    inventory.web_hosts = {"fleet.example"};
    start();
    EXPECT_THAT(get("/"), StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(get("/", "Host: FLEET.example:8098\r\n"), StartsWith("HTTP/1.1 200"));
    for (const char *host : {"Host: evil.example\r\n", "Host: localhost.evil.example\r\n",
                             "Host: localhost:evil\r\n", "Host: \r\n"})
        EXPECT_THAT(get("/", host), StartsWith("HTTP/1.1 421")) << host;
    EXPECT_THAT(get("/api/fleet", "Host: evil.example\r\n"), StartsWith("HTTP/1.1 421"));
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PROPFIND"})
        EXPECT_THAT(get("/", "Host: localhost\r\n", method), StartsWith("HTTP/1.1 405")) << method;
    EXPECT_THAT(get("/", "Host: localhost\r\nContent-Length: 9\r\n"), StartsWith("HTTP/1.1 413"));
    EXPECT_THAT(get("/", "Host: localhost\r\nTransfer-Encoding: chunked\r\n"),
                StartsWith("HTTP/1.1 413"));
    EXPECT_THAT(get("/../../etc/passwd"), StartsWith("HTTP/1.1 404"));
    const std::string head = get("/uplot.js", "Host: localhost\r\n", "HEAD");
    EXPECT_THAT(head, HasSubstr("Content-Length: 51081"));
    EXPECT_EQ(body(head), "");
}

TEST_F(WebTest, EveryAnswerForbidsWhatAPageOfOthersCouldDo) {
    start();
    for (const char *path : {"/", "/main.js", "/api/fleet", "/metrics", "/-/ready", "/nothing"}) {
        const std::string answer = get(path);
        EXPECT_THAT(answer,
                    HasSubstr("Content-Security-Policy: default-src 'none'; script-src 'self';"));
        EXPECT_THAT(answer, HasSubstr("frame-ancestors 'none'")) << path;
        EXPECT_THAT(answer, Not(HasSubstr("unsafe"))) << path;
        EXPECT_THAT(answer, HasSubstr("X-Content-Type-Options: nosniff")) << path;
        EXPECT_THAT(answer, HasSubstr("Referrer-Policy: no-referrer")) << path;
    }
}

TEST_F(WebTest, OthersReachItWithATokenAlone) {
    const auto file =
        std::filesystem::temp_directory_path() / ("dtfleet-token-" + std::to_string(::getpid()));
    inventory.web_bind = "0.0.0.0:0";
    EXPECT_THROW(start(), dtctl::Failure) << "open to all, and no token";
    inventory.web_token = file;
    std::ofstream(file) << "too short\n";
    EXPECT_THROW(start(), dtctl::Failure);
    std::ofstream(file) << "0123456789abcdef\n";
    start();
    std::filesystem::remove(file);
    const auto status = [this](const std::string &authorization) {
        return get("/api/fleet", "Host: localhost\r\n" + authorization).substr(9, 3);
    };
    EXPECT_EQ(status(""), "401");
    EXPECT_THAT(get("/"), HasSubstr("WWW-Authenticate: Basic"));
    EXPECT_EQ(status("Authorization: Bearer 0123456789abcdef\r\n"), "200");
    for (const char *wrong : {"0123456789abcdeF", "0123456789abcde", "0123456789abcdef0", ""})
        EXPECT_EQ(status(std::string("Authorization: Bearer ") + wrong + "\r\n"), "401") << wrong;
    EXPECT_EQ(status("Authorization: Basic eDowMTIzNDU2Nzg5YWJjZGVm\r\n"), "200") << "x:token";
    EXPECT_EQ(status("Authorization: Basic eDowMTIzNDU2Nzg5YWJjZGVn\r\n"), "401");
    EXPECT_THAT(get("/-/ready"), StartsWith("HTTP/1.1 401"));
    EXPECT_THAT(get("/-/healthy", ""), StartsWith("HTTP/1.1 200"))
        << "asked by anybody, by any name";
}

// ---- health -------------------------------------------------------------------------------------

TEST_F(WebTest, TellsWhetherTheLoopTurnsAndWhyNothingIsAsked) {
    start();
    EXPECT_THAT(get("/-/ready"), StartsWith("HTTP/1.1 200"));
    turn("the disk is full");
    EXPECT_THAT(get("/-/healthy"), StartsWith("HTTP/1.1 200"));
    shelf.is_broken = true; // as one that could not be made yet
    for (const char *path : {"/-/ready", "/api/fleet"})
        EXPECT_THAT(get(path), AllOf(StartsWith("HTTP/1.1 503"), HasSubstr("the disk is full")));
    Snapshot snapshot;
    snapshot.turned = now() - 6s;
    board.put(snapshot);
    EXPECT_THAT(get("/-/healthy"), StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(get("/-/ready"), StartsWith("HTTP/1.1 503"));
}

// A locked or slow database is not the service's end: what needs none is answered meanwhile.
TEST_F(WebTest, AnswersWithoutTheDatabaseWhatNeedsNone) {
    std::promise<void> release;
    shelf.held = release.get_future();
    start();
    const dtctl::Fd waiting = connected(web->port());
    put(waiting, "GET /api/fleet HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(get("/-/healthy"), StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(get("/style.css"), StartsWith("HTTP/1.1 200"));
    release.set_value();
    EXPECT_THAT(rest_of(waiting), StartsWith("HTTP/1.1 200"));
    shelf.is_locked = true;
    ++shelf.version;
    EXPECT_THAT(get("/api/values?device=a"),
                AllOf(StartsWith("HTTP/1.1 503"), HasSubstr("is locked")));
    Snapshot outage;
    SharedState &shared = outage.shared.emplace();
    shared.away = "no route";
    shared.spool_runs = 3;
    shared.collectors = {{"a", 7, 2.5, 1500, 60'000'000}, {"b\"", 8, 0, 0, 0}};
    board.put(outage);
    EXPECT_THAT(get("/api/fleet"),
                AllOf(StartsWith("HTTP/1.1 200"),
                      HasSubstr("3 runs wait on this collector's disk: no route"),
                      HasSubstr("{\"name\":\"a\",\"held\":7,\"rate\":2.5,\"lag\":1500,")));
    EXPECT_THAT(get("/metrics"),
                AllOf(HasSubstr("dtfleet_spool_runs 3\n"), HasSubstr("dtfleet_database_away 1\n"),
                      HasSubstr("dtfleet_collectors 2\n"),
                      HasSubstr("dtfleet_collector_leases{collector=\"a\"} 7\n"
                                "dtfleet_collector_leases{collector=\"b\\\"\"} 8\n"),
                      HasSubstr("runs_per_second{collector=\"a\"} 2.5\n"),
                      HasSubstr("lag_seconds{collector=\"a\"} 0.0015\n"),
                      HasSubstr("dtfleet_collector_lease_age_seconds{collector=\"a\"} 60\n")));
    const auto stopped = std::async(std::launch::async, [this] { web.reset(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

TEST_F(WebTest, StopsWhileAnswersWaitAndStartsAgain) {
    std::promise<void> release;
    shelf.held = release.get_future();
    start();
    std::vector<dtctl::Fd> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(connected(web->port()));
        put(waiting.back(), "GET /api/fleet HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    while (shelf.reads == 0) std::this_thread::yield();
    auto stopped = std::async(std::launch::async, [this] { web.reset(); });
    EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout) << "one is being made";
    release.set_value();
    stopped.get();
    for (const dtctl::Fd &fd : waiting) (void)rest_of(fd); // all are closed
    start();
    EXPECT_THAT(get("/api/fleet"), StartsWith("HTTP/1.1 200"));
}

// ---- attacks ------------------------------------------------------------------------------------

// More connections than there may be, each with a part of a request: those that ask are answered.
TEST_F(WebTest, StaysAwakeUnderThousandsOfHalfSentRequests) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const size_t many = std::min<size_t>(10'000, limit.rlim_cur - 1000);
    start();
    std::vector<dtctl::Fd> idle;
    Time longest{};
    for (size_t i = 0; i < many; ++i) {
        idle.push_back(connected(web->port()));
        if (i % 3 != 0)
            put(idle.back(), i % 3 == 1 ? "GET / HT" : "GET / HTTP/1.1\r\nHost: localhost\r\n");
        if (i % 250 != 0) continue;
        const Time begin = now();
        ASSERT_THAT(get("/-/healthy"), StartsWith("HTTP/1.1 200")) << "with " << i;
        longest = std::max(longest, now() - begin);
    }
    EXPECT_LT(longest, 2s);
    char byte = 0;
    const auto is_closed = [&](const dtctl::Fd &fd) {
        return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET;
    };
    EXPECT_GE(std::count_if(idle.begin(), idle.end(), is_closed), many - 512) << "the oldest went";
    EXPECT_FALSE(is_closed(idle.back()));
}

// A byte now and then keeps no connection open.
TEST_F(WebTest, ARequestMustBeWholeInTimeAndItsAnswerTaken) {
    WebBounds bounds;
    bounds.request = bounds.answer = 300ms;
    start(bounds);
    const dtctl::Fd trickling = connected(web->port());
    const Time begin = now();
    while (put(trickling, "G") && now() - begin < 20s) std::this_thread::sleep_for(50ms);
    EXPECT_LT(now() - begin, 20s);
    // Many large answers are asked for, and none is read.
    const dtctl::Fd deaf = connected(web->port());
    const int little = 1024;
    ::setsockopt(deaf.get(), SOL_SOCKET, SO_RCVBUF, &little, sizeof little);
    while (put(deaf, "GET /uplot.js HTTP/1.1\r\nHost: localhost\r\n\r\n") && now() - begin < 40s)
        std::this_thread::sleep_for(10ms);
    EXPECT_LT(now() - begin, 40s);
}

// ---- what is told -------------------------------------------------------------------------------

TEST_F(WebTest, TellsOfTheFleetWhatHasChanged) {
    for (int i = 0; i < 2500; ++i)
        shelf.devices.push_back(device(i, "pump" + std::to_string(10'000 + i)));
    shelf.devices[0].last_ok = long_ago;
    shelf.devices[1].failures = 3;
    shelf.devices[2].paused_until = INT64_MAX;
    shelf.devices[3].last_ok = 0;
    shelf.devices[4].is_listed = false;
    start();
    const std::string first = get("/api/fleet");
    json part = json::parse(body(first));
    EXPECT_EQ(part["devices"], 2500);
    ASSERT_EQ(part["rows"].size(), 2000) << "in pages";
    EXPECT_EQ(part["more"], true);
    const char *states[] = {"late", "failing", "paused", "never", "off", "ok"};
    for (size_t i = 0; i < std::size(states); ++i) EXPECT_EQ(part["rows"][i]["state"], states[i]);
    const auto next = [&] {
        return "/api/fleet?edition=" + part["edition"].get<std::string>() +
               "&after=" + std::to_string(part["change"].get<uint64_t>());
    };
    part = api(next());
    EXPECT_EQ(part["rows"].size(), 500);
    const std::string known = get(next());
    EXPECT_EQ(json::parse(body(known))["rows"].size(), 0);
    EXPECT_THAT(get(next(), "Host: localhost\r\nIf-None-Match: " + tag(known) + "\r\n"),
                AllOf(StartsWith("HTTP/1.1 304"), HasSubstr("ETag: " + tag(known))));
    {
        const std::lock_guard lock(shelf.mutex);
        shelf.devices[7].failures = 1;
    }
    ++shelf.version;
    std::this_thread::sleep_for(1100ms); // a look at all devices serves for a second
    const json changed = api(next());
    ASSERT_EQ(changed["rows"].size(), 1);
    EXPECT_EQ(changed["rows"][0]["name"], "pump10007");
    {
        const std::lock_guard lock(shelf.mutex);
        shelf.devices.pop_back();
    }
    ++shelf.version;
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(api(next())["rows"].size(), 2000) << "one has gone: from the start";
}

TEST_F(WebTest, TellsOfValuesExactlyAndOfBytesAsTheyAre) {
    shelf.devices = {device(1, hostile)};
    using Type = dt::decode::Kind;
    shelf.series = {{1, "pump", 0, 1, Type::int64, "", "", false, false},
                    {2, "pump", 0, 2, Type::int32, "level", "mm", true, false},
                    {3, "\xff", 0, 3, Type::string, "", "", false, false}};
    const auto number = [](uint64_t value) {
        return StoredValue{StoredValue::Form::number, value, ""};
    };
    const auto bytes = [](std::string text) {
        return StoredValue{StoredValue::Form::bytes, 0, std::move(text)};
    };
    shelf.latest = {{1, 1, 0, 5, number(UINT64_MAX - 1)},
                    {1, 2, 0, 5, number(0xFFFFFFFE)},
                    {1, 3, 0, 5, bytes(hostile)},
                    {1, 3, 1, 5, bytes(std::string("\0\xfe", 2))},
                    {1, 3, 2, 5, bytes(std::string(4095, 'x') + "\u00fc")},
                    {1, 3, 3, 5, {}}};
    start();
    const std::string name = "device=%3C/script%3E%22%5C%0A%3Cimg%20src=x%20onerror=alert(1)%3E";
    const json values = api("/api/values?" + name)["values"];
    ASSERT_EQ(values.size(), 6);
    EXPECT_EQ(values[0]["number"], "18446744073709551614");
    EXPECT_EQ(values[0]["signed"], "-2") << "nobody has said that it has none";
    EXPECT_EQ(values[1]["number"], "-2");
    EXPECT_EQ(values[1]["unit"], "mm");
    EXPECT_EQ(values[2]["collectorHex"], "ff");
    EXPECT_EQ(values[2]["text"], hostile);
    EXPECT_EQ(values[3]["textHex"], "00fe");
    EXPECT_EQ(values[4]["text"], std::string(4095, 'x')) << "cut between characters";
    EXPECT_EQ(values[4]["size"], 4097);
    EXPECT_EQ(values[5]["gone"], true);
    shelf.points = {{9, 2, static_cast<uint64_t>(-7), 9, 9}};
    const json chart = api("/api/points?from=9&to=99&series=2.0,1.4&" + name)["charts"];
    EXPECT_EQ(chart[0]["min"][0], "-7");
    EXPECT_EQ(chart[1]["ordinal"], 4);
    for (const char *bad : {"series=1", "series=1.0x", "series=1.-1", "series=1.0&from=-1",
                            "series=1.0&columns=99999", "series=1.0&from=9&to=5", ""})
        EXPECT_THAT(get("/api/points?" + name + "&" + bad), StartsWith("HTTP/1.1 400")) << bad;
    EXPECT_THAT(get("/api/points?series=77.0&" + name), StartsWith("HTTP/1.1 404"));
    const std::string known =
        "Host: localhost\r\nIf-None-Match: " + tag(get("/api/values?" + name)) + "\r\n";
    EXPECT_THAT(get("/api/values?" + name, known), StartsWith("HTTP/1.1 304"));
    EXPECT_THAT(get("/api/values?device=nobody", known), StartsWith("HTTP/1.1 404"));
}

TEST_F(WebTest, MetricsTellOfDevicesWhoseGroupsAskForIt) {
    shelf.devices = {device(1, hostile), device(2, "quiet")};
    shelf.devices[1].groups = {"other"};
    inventory.groups.resize(2);
    inventory.groups[0].name = "hall";
    inventory.groups[0].metrics = true;
    inventory.groups[1].name = "other";
    start();
    const std::string text = body(get("/metrics"));
    EXPECT_THAT(text, HasSubstr("dtfleet_runs_total{outcome=\"silent\"} 5\n"));
    EXPECT_THAT(text, HasSubstr("dtfleet_run_seconds_bucket{le=\"0.01\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("dtfleet_run_seconds_bucket{le=\"30\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("dtfleet_run_seconds_bucket{le=\"+Inf\"} 2\n"));
    EXPECT_THAT(text, HasSubstr("dtfleet_devices{state=\"ok\"} 2\n"));
    EXPECT_THAT(text, HasSubstr("dtfleet_device_up{device=\"</script>\\\"\\\\\\n<img src=x "));
    EXPECT_THAT(text, Not(HasSubstr("quiet")));
    if (std::system("promtool --version >/dev/null 2>&1") == 0) {
        FILE *promtool = ::popen("promtool check metrics 2>&1", "w");
        std::fputs(text.c_str(), promtool);
        EXPECT_EQ(::pclose(promtool), 0) << text;
    }
    {
        const std::lock_guard lock(shelf.mutex);
        for (int i = 0; i < 2100; ++i)
            shelf.devices.push_back(device(i, "r" + std::to_string(10'000 + i)));
    }
    ++shelf.version;
    std::this_thread::sleep_for(1100ms);
    const std::string many = body(get("/metrics"));
    EXPECT_THAT(many, HasSubstr("dtfleet_devices_left_out 101\n"));
    shelf.is_broken = true;
    std::this_thread::sleep_for(1100ms);
    EXPECT_THAT(body(get("/metrics")),
                AllOf(HasSubstr("dtfleet_ready 1"), Not(HasSubstr("device_up"))));
}

// ---- the rule -----------------------------------------------------------------------------------

TEST(Health, IsLateAfterTwoIntervalsAndARunAndFailingAfterThreeFailures) {
    DeviceState state = device(1, "pump");
    state.last_ok = long_ago;
    const Microseconds patience = (2 * 60 + 30) * 1'000'000;
    const auto health = [&](Microseconds now) { return health_of(state, Seconds(30), now); };
    EXPECT_EQ(health(long_ago + patience), Health::ok);
    EXPECT_EQ(health(long_ago + patience + 1), Health::late);
    state.failures = 2;
    EXPECT_EQ(health(long_ago), Health::ok);
    state.failures = 3;
    EXPECT_EQ(health(long_ago), Health::failing);
    state.paused_until = long_ago + 1;
    EXPECT_EQ(health(long_ago), Health::paused);
    EXPECT_EQ(health(long_ago + 1), Health::failing) << "the pause is over";
    state.failures = 0;
    state.last_ok = INT64_MAX;
    EXPECT_EQ(health(INT64_MAX), Health::ok) << "from a clock that ran ahead";
}

} // namespace
} // namespace dtfleet
