/*
 * Unit tests that drive the focuser driver through its host-facing interfaces and check the
 * answers, the bytes sent and the order of calls on fake services. The DriverTest fixture has the
 * factory make the driver over fakes that write into one shared journal, so the order of locking,
 * settings reads and serial calls can be compared as a list. A test usually scripts the replies,
 * opens the link through linked(), makes its calls and reads the journal or the serial fake;
 * TearDown then checks the locking and deletes the driver, which deletes its services. The last
 * two tests build the driver directly and use real threads, with a mutex and a port that let the
 * test choose the moment at which a halt comes in.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FocuserTemperatureInterface.h"
#include "IoMutex.h"
#include "PlugInEntryPoints.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "driver/X2Focuser.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/Journal.h"
#include "fakes/MakeDriver.h"
#include "fakes/RecordingHostString.h"
#include "fakes/RecordingMutex.h"
#include "fakes/RecordingService.h"
#include "fakes/RecordingSettingsStore.h"

// Lets one test see the factory fail to allocate. Only the nothrow form is
// replaced; nothing else in the test binary uses it.
namespace {
// Raised only around the one factory call under test. Left raised, it would also make later
// nothrow allocations in this binary return null, and the fixtures after it could not get a
// driver.
std::atomic<bool> refuseNothrowNew{false};
}
// Passes on to the ordinary operator new, so the memory is released by the ordinary operator
// delete. The catch turns a failed allocation into the null that the nothrow form promises; an
// exception leaving this noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseNothrowNew) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using Op = FakeSerialPort::Op;

// A driver made by the factory, as the host makes it, over fakes it owns.
// The journal outlives the driver so that its destruction can be inspected.
class DriverTest : public ::testing::Test {
protected:
    // The driver takes ownership of the services created here with new. The three kept in members
    // are only borrowed for inspection. The ninth is the address of a plain int in the fixture,
    // which the driver must hand through without deleting.
    void SetUp() override {
        serial = new FakeSerialPort(&journal);
        settings = new RecordingSettingsStore(&journal);
        mutex = new RecordingMutex(&journal);
        // Has to come before the driver makes its first serial call, because TearDown judges the
        // whole test by the calls the fake saw made without this lock.
        serial->requireLock(mutex);
        HostServices services;
        services.serial = serial;
        services.service4 = new RecordingService(&journal, "s4");
        services.service5 = new RecordingService(&journal, "s5");
        services.settings = settings;
        services.service7 = new RecordingService(&journal, "s7");
        services.mutex = mutex;
        services.service9 = &service9;
        void* out = makeDriver(sbPlugInFactory2, services);
        ASSERT_NE(out, nullptr);
        // The factory hands out a void*, which carries no type, so it must first be cast to the
        // very type it was made from; only then can the compiler adjust the address for the
        // derived interface.
        root = static_cast<DriverRootInterface*>(out);
        driver = static_cast<FocuserDriverInterface*>(root);
        // findInterface answers with the address of the interface asked for, so each result is
        // cast to exactly that interface and to no other.
        void* found = nullptr;
        root->findInterface(SerialPortParams2InterfaceName, &found);
        params = static_cast<SerialPortParams2Interface*>(found);
        root->findInterface(FocuserTemperatureInterfaceName, &found);
        temperature = static_cast<FocuserTemperatureInterface*>(found);
    }
    // A test that destroys the driver itself sets root to null, and root is also null if SetUp
    // stopped early. The checks read the serial fake and the mutex, which die with the driver, so
    // they stand before the delete and are skipped when there is no driver.
    void TearDown() override {
        if (root != nullptr) {
            EXPECT_TRUE(serial->callsWithoutLock().empty());
            EXPECT_FALSE(mutex->lockedTwice);
            delete root;
        }
    }
    void answerFocuser(int position = 1000, int maximum = 60000) {
        serial->answerOpening(position, maximum);
    }
    // Opens the link, then drops what the opening recorded, so a test's expected lists start
    // empty. The mutex counters are not reset; a test that counts locks after this takes its own
    // starting value.
    void linked() {
        answerFocuser();
        ASSERT_EQ(driver->openLink(), 0);
        serial->forget();
        journal.events.clear();
    }

    Journal journal;
    int service9 = 0;
    // Borrowed from the driver: these three pointers dangle as soon as it is deleted.
    FakeSerialPort* serial = nullptr;
    RecordingSettingsStore* settings = nullptr;
    RecordingMutex* mutex = nullptr;
    DriverRootInterface* root = nullptr;
    FocuserDriverInterface* driver = nullptr;
    SerialPortParams2Interface* params = nullptr;
    FocuserTemperatureInterface* temperature = nullptr;
};

TEST(PlugInNameTest, NameIsTheHostsListing) {
    RecordingHostString name;
    EXPECT_EQ(sbPlugInName2(name), 0);
    EXPECT_EQ(name.value, "X2Focuser Plug In");
    EXPECT_EQ(name.sets, 1);
}

// The serial fake is on the stack here, so a factory that fails must leave the services to its
// caller; deleting them would destroy an object that was never allocated with new.
TEST(FactoryTest, AllocationFailureLeavesNullAndNonzeroCode) {
    FakeSerialPort serial;
    int index = 0;
    void* out = &index;
    refuseNothrowNew = true;
    int rc = sbPlugInFactory2(nullptr, index, &serial, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &out);
    // Lowered before the assertions, so that the refusal covers the factory call and nothing that
    // the test framework does.
    refuseNothrowNew = false;
    EXPECT_EQ(rc, DriverError::CreationFailed);
    EXPECT_EQ(out, nullptr);  // null stored, not left as it was
}

// The near misses differ from a real identifier by one thing each: lower case, no version, a
// trailing space. An interface that is not offered is reported by a null pointer, while the return
// code stays 0.
TEST_F(DriverTest, FindInterfaceMatchesWholeIdentifiersExactly) {
    const struct {
        const char* identifier;
        void* want;
    } cases[] = {
        {"com.bisque.TheSkyX.LinkInterface/1.0", static_cast<LinkInterface*>(driver)},
        {"com.bisque.TheSkyX.FocuserGotoInterface2/1.0",
         static_cast<FocuserGotoInterface2*>(driver)},
        {"com.bisque.TheSkyX.SerialPortParams2Interface/1.0",
         static_cast<SerialPortParams2Interface*>(static_cast<X2Focuser*>(driver))},
        {"com.bisque.TheSkyX.FocuserTemperatureInterface/1.0",
         static_cast<FocuserTemperatureInterface*>(static_cast<X2Focuser*>(driver))},
        {"com.bisque.TheSkyX.linkinterface/1.0", nullptr},
        {"com.bisque.TheSkyX.LinkInterface", nullptr},
        {"com.bisque.TheSkyX.LinkInterface/1.0 ", nullptr},
        {"com.bisque.TheSkyX.HardwareInfoInterface/1.0", nullptr},
        {"com.bisque.TheSkyX.DriverInfoInterface/1.0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Starts as a non-null address, so a lookup that left the output unwritten would fail the
        // cases that want null.
        void* out = &service9;
        EXPECT_EQ(root->findInterface(c.identifier, &out), 0) << c.identifier;
        EXPECT_EQ(out, c.want) << c.identifier;
    }
    // The root interface sits at the very start of the object, so the factory's pointer and the
    // object's address are the same.
    EXPECT_EQ(static_cast<void*>(root), static_cast<void*>(static_cast<X2Focuser*>(driver)));
}

// No link is opened first, and the test ends by checking for no serial calls and no locks, so a
// host can ask for these texts while another thread holds the lock.
TEST_F(DriverTest, IdentityAnswersWithoutDeviceOrLock) {
    using Getter = void (*)(FocuserDriverInterface*, HostString&);
    const struct {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing, and
        // it lets six different methods share one loop.
        Getter get;
        const char* want;
    } cases[] = {
        {"short name", [](FocuserDriverInterface* d, HostString& s) { d->deviceShortName(s); },
         "Tovarin Focuser"},
        {"long name", [](FocuserDriverInterface* d, HostString& s) { d->deviceLongName(s); },
         "Tovarin Focuser"},
        {"description", [](FocuserDriverInterface* d, HostString& s) { d->deviceDescription(s); },
         "Tovarin Focuser"},
        {"firmware", [](FocuserDriverInterface* d, HostString& s) { d->deviceFirmwareVersion(s); },
         "N/A"},
        {"model", [](FocuserDriverInterface* d, HostString& s) { d->deviceModel(s); }, "N/A"},
        {"details", [](FocuserDriverInterface* d, HostString& s) { d->driverDetails(s); },
         "https://tovarin.example"},
    };
    for (const auto& c : cases) {
        RecordingHostString text;
        c.get(driver, text);
        EXPECT_EQ(text.value, c.want) << c.name;
        EXPECT_EQ(text.sets, 1) << c.name;
    }
    EXPECT_EQ(root->deviceType(), 2);
    EXPECT_DOUBLE_EQ(driver->driverVersion(), 1.0);
    EXPECT_TRUE(serial->calls().empty());
    EXPECT_EQ(mutex->locks, 0);
}

// linked() emptied the journal, so the list holds only what the destructor did: the port is closed
// while the serial service still exists, and then the services go in the order of the factory's
// parameters. No lock is taken for that close, and the ninth service leaves no entry.
TEST_F(DriverTest, DestroyingOpenDriverClosesPortThenDeletesServicesInOrder) {
    linked();
    delete root;
    // Keeps TearDown from deleting the driver a second time and from reading the fakes that went
    // with it.
    root = nullptr;
    EXPECT_EQ(journal.events, (std::vector<std::string>{"serial close", "~serial", "~s4", "~s5",
                                                        "~settings", "~s7", "~mutex"}));
}

// The temperature interface is a different base from the root, so this works only if its
// destructor is virtual and reaches the whole object. The link was never opened, so unlike in the
// test above no close is recorded.
TEST_F(DriverTest, DeletingThroughAnyInterfaceDestroysWholeDriver) {
    delete temperature;
    root = nullptr;
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"~serial", "~s4", "~s5", "~settings", "~s7", "~mutex"}));
}

// With no serial service, opening the link and reading the temperature answer NotLinked. With no
// settings store, a port name that is set is dropped, and reading it gives an empty text instead
// of the default COM4.
TEST_F(DriverTest, DestroyingWithNullServicesIsSafe) {
    HostServices none;
    none.instanceIndex = 3;
    void* out = makeDriver(sbPlugInFactory2, none);
    ASSERT_NE(out, nullptr);
    auto* bare = static_cast<FocuserDriverInterface*>(static_cast<DriverRootInterface*>(out));
    EXPECT_EQ(bare->openLink(), DriverError::NotLinked);
    void* found = nullptr;
    bare->findInterface(SerialPortParams2InterfaceName, &found);
    auto* bareParams = static_cast<SerialPortParams2Interface*>(found);
    bareParams->setPortName("COM7");
    RecordingHostString name;
    bareParams->getPortName(name);
    EXPECT_EQ(name.value, "");
    bare->findInterface(FocuserTemperatureInterfaceName, &found);
    double t = 0;
    EXPECT_EQ(static_cast<FocuserTemperatureInterface*>(found)->getTemperature(t),
              DriverError::NotLinked);
    delete bare;
}

// The second driver reads 777 as its maximum while the fixture's driver, never linked, must still
// answer 0. State shared between instances, such as a static member, would show the 777 in both.
TEST_F(DriverTest, TwoDriversKeepSeparateState) {
    auto* otherSerial = new FakeSerialPort;
    HostServices services;
    services.serial = otherSerial;
    services.instanceIndex = 1;
    void* out = makeDriver(sbPlugInFactory2, services);
    ASSERT_NE(out, nullptr);
    auto* other = static_cast<FocuserDriverInterface*>(static_cast<DriverRootInterface*>(out));
    otherSerial->answerOpening(7, 777);
    ASSERT_EQ(other->openLink(), 0);
    int max = -1;
    driver->maximumLimit(max);
    EXPECT_EQ(max, 0);
    EXPECT_FALSE(driver->linkIsOpen());
    other->maximumLimit(max);
    EXPECT_EQ(max, 777);
    delete other;
}

TEST_F(DriverTest, OpenLinkUsesDefaultPortUnderTheLock) {
    answerFocuser();
    ASSERT_EQ(driver->openLink(), 0);
    // Guards the indexed reads below; with fewer events they would run past the end of the vector.
    ASSERT_GE(journal.events.size(), 3u);
    EXPECT_EQ(journal.events[0], "lock");
    EXPECT_EQ(journal.events[1], "settings read Tovarin PortName");
    EXPECT_EQ(journal.events[2], "serial open COM4 9600 0 -DTR_CONTROL 1");
    EXPECT_EQ(journal.events.back(), "unlock");
    // The size offered to the settings store counts the terminating null, which leaves 999
    // characters for the name, as the test of an overlong name shows.
    EXPECT_EQ(settings->lastReadSize, 1000);
    EXPECT_TRUE(driver->linkIsOpen());
    RecordingHostString name;
    params->getPortName(name);
    EXPECT_EQ(name.value, "COM4");
}

// A wrong reply to the handshake makes openLink fail but does not close the port. A caller that
// gets BadHandshake therefore still has to call closeLink.
TEST_F(DriverTest, BadHandshakeKeepsLinkOpenUntilClosed) {
    serial->answer("??#", "NO#");
    EXPECT_EQ(driver->openLink(), DriverError::BadHandshake);
    EXPECT_TRUE(driver->linkIsOpen());
    EXPECT_EQ(driver->closeLink(), 0);
    EXPECT_FALSE(driver->linkIsOpen());
}

TEST_F(DriverTest, CloseLinkWithoutLinkDoesNoIo) {
    EXPECT_EQ(driver->closeLink(), 0);
    EXPECT_TRUE(serial->calls().empty());
}

// openLink does not stop early when the link is already open: the port's open call is made each
// time. The replies scripted once by answerFocuser serve both openings.
TEST_F(DriverTest, OpenLinkTwiceOpensPortAgain) {
    answerFocuser();
    ASSERT_EQ(driver->openLink(), 0);
    ASSERT_EQ(driver->openLink(), 0);
    EXPECT_EQ(serial->count("open COM4 9600 0 -DTR_CONTROL 1"), 2);
}

// Through the driver, or by the host writing its settings itself (as its port
// dialog does) between two links: each opening reads the name afresh.
TEST_F(DriverTest, NewPortNameTakesEffectAtNextOpening) {
    const struct {
        const char* how;
        bool throughTheDriver;
    } cases[] = {{"setPortName", true}, {"the host's settings", false}};
    linked();
    for (const auto& c : cases) {
        // The two cases use different names, /dev/ttyUSB1 and /dev/ttyUSB2, so the second cannot
        // pass on a name left behind by the first.
        const std::string port = std::string("/dev/ttyUSB") + (c.throughTheDriver ? "1" : "2");
        serial->forget();
        if (c.throughTheDriver) {
            params->setPortName(port.c_str());
        } else {
            settings->writeString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey,
                                  port.c_str());
        }
        RecordingHostString name;
        params->getPortName(name);
        EXPECT_EQ(name.value, port) << c.how;
        EXPECT_TRUE(driver->linkIsOpen()) << c.how;
        // A new name is stored and read back at once, but the open link stays on its old port
        // until it is closed and opened again.
        EXPECT_TRUE(serial->calls().empty()) << c.how;
        ASSERT_EQ(driver->closeLink(), 0);
        ASSERT_EQ(driver->openLink(), 0);
        // The record was emptied at the top of the loop, so entry 0 is the close and entry 1 the
        // open that follows it.
        EXPECT_EQ(serial->calls()[1], "open " + port + " 9600 0 -DTR_CONTROL 1") << c.how;
    }
}

// Of 1500 characters, 999 come back: the 1000-byte buffer keeps its last byte for the terminating
// null.
TEST_F(DriverTest, PortNameFillingTheBufferIsCutAndTerminated) {
    params->setPortName(std::string(1500, 'x').c_str());
    RecordingHostString name;
    params->getPortName(name);
    EXPECT_EQ(name.value, std::string(999, 'x'));
}

// The setters take any value and change nothing, which is why every getter still gives the fixed
// format. None of these calls takes the lock.
TEST_F(DriverTest, LineParametersAreFixed) {
    params->setBaudRate(19200);
    params->setParity(2);
    params->setDataBits(7);
    params->setStopBits(2);
    params->setFlowControl(1);
    EXPECT_EQ(params->getBaudRate(), 9600);
    EXPECT_EQ(params->getParity(), 0);
    EXPECT_EQ(params->getDataBits(), 8);
    EXPECT_EQ(params->getStopBits(), 1);
    EXPECT_EQ(params->getFlowControl(), 0);
    EXPECT_TRUE(params->baudRateIsFixed() && params->parityIsFixed() &&
                params->dataBitsAreFixed() && params->stopBitsAreFixed() &&
                params->flowControlIsFixed());
    EXPECT_EQ(mutex->locks, 0);
}

TEST_F(DriverTest, BeforeAnyLink) {
    // The outputs start at values the driver would not give, so a written 0 can be told from an
    // output left alone. The 42 further down works the other way round: a failed position must
    // leave it in place.
    int value = -1;
    EXPECT_EQ(driver->minimumLimit(value), 0);
    EXPECT_EQ(value, 0);
    value = -1;
    EXPECT_EQ(driver->maximumLimit(value), 0);
    EXPECT_EQ(value, 0);
    bool done = false;
    EXPECT_EQ(driver->isMoveComplete(done), 0);
    // With no move begun the answer is complete, so a host that polls for the end of a move is not
    // left waiting.
    EXPECT_TRUE(done);
    value = 42;
    EXPECT_EQ(driver->position(value), DriverError::NotLinked);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(driver->startMove(100), DriverError::NotLinked);
    EXPECT_EQ(driver->abortMove(), DriverError::NotLinked);
    EXPECT_FALSE(driver->openLinkIsAbortable());
    EXPECT_TRUE(serial->calls().empty());
}

// An index outside 0 to 2 is no error: 3, 5 and -1 all give the first choice, 10 steps, with
// result 0.
TEST_F(DriverTest, StepChoices) {
    const struct {
        int index;
        const char* label;
        int steps;
    } cases[] = {{0, "10", 10}, {1, "100", 100}, {2, "1000", 1000},
                 {3, "10", 10}, {5, "10", 10},   {-1, "10", 10}};
    EXPECT_EQ(driver->stepChoiceCount(), 3);
    EXPECT_EQ(driver->defaultStepChoice(), 0);
    for (const auto& c : cases) {
        RecordingHostString label;
        int steps = 0;
        EXPECT_EQ(driver->stepChoice(c.index, label, steps), 0);
        EXPECT_EQ(label.value, c.label) << c.index;
        EXPECT_EQ(label.sets, 1) << c.index;
        EXPECT_EQ(steps, c.steps) << c.index;
    }
}

TEST_F(DriverTest, MoveCycleAsTheHostDrivesIt) {
    linked();
    ASSERT_EQ(driver->startMove(250), 0);
    bool done = true;
    driver->isMoveComplete(done);
    EXPECT_FALSE(done);
    // startMove asks for the position first and then sends the signed offset, not the target,
    // padded to five characters: 250 goes out as two spaces and three digits.
    EXPECT_EQ(serial->written(), "?P#CO  250#");

    // A report the focuser sends unasked during a move. position() takes it as its answer, and the
    // move stays under way.
    serial->send("P1100#");
    int position = 0;
    ASSERT_EQ(driver->position(position), 0);
    EXPECT_EQ(position, 1100);
    driver->isMoveComplete(done);
    EXPECT_FALSE(done);

    // DONE ends the move but carries no position, so the same call to position() goes on to ask
    // for it and gets 1250, the 1000 at the start plus 250.
    serial->send("DONE#");
    serial->answer("?P#", "P1250#");
    ASSERT_EQ(driver->position(position), 0);
    EXPECT_EQ(position, 1250);
    driver->isMoveComplete(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(driver->endMove(), 0);
    EXPECT_EQ(mutex->locks, mutex->unlocks);
}

// The replies are 992, 984, 976, 968 and 960. The last is exactly the target, 1000 - 40, and still
// the move is not complete: reaching the position does not end it, only the focuser's DONE does.
TEST_F(DriverTest, MoveStaysUnderWayUntilFocuserSaysDone) {
    linked();
    ASSERT_EQ(driver->startMove(-40), 0);
    // A focuser that sends no reports but is seen to move on each query.
    for (int i = 1; i <= 5; ++i) serial->answer("?P#", "P" + std::to_string(1000 - 8 * i) + "#");
    bool done = true;
    for (int i = 0; i < 5; ++i) {
        int position = 0;
        ASSERT_EQ(driver->position(position), 0);  // no report: a plain query each time
        driver->isMoveComplete(done);
        EXPECT_FALSE(done);
    }
}

// Old bytes are cleared before the halt is written, and the output is drained before the lock is
// released, so no other call can get in between. No reply is read; the move counts as over once
// the command is out.
TEST_F(DriverTest, AbortHaltsUnderTheLock) {
    linked();
    ASSERT_EQ(driver->startMove(250), 0);
    journal.events.clear();
    ASSERT_EQ(driver->abortMove(), 0);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"lock", "serial clear", "serial write CH#",
                                                        "serial drain", "unlock"}));
    bool done = false;
    driver->isMoveComplete(done);
    EXPECT_TRUE(done);
}

// Closing the link leaves the move marked as under way, since nothing has shown that it ended. The
// next successful opening clears the mark; otherwise the new session would start with a move that
// never completes.
TEST_F(DriverTest, SuccessfulOpenEndsMoveLeftOverFromLastLink) {
    linked();
    ASSERT_EQ(driver->startMove(250), 0);
    ASSERT_EQ(driver->closeLink(), 0);
    bool done = true;
    driver->isMoveComplete(done);
    EXPECT_FALSE(done);
    ASSERT_EQ(driver->openLink(), 0);
    driver->isMoveComplete(done);
    EXPECT_TRUE(done);
}

// The serial service's own code, 17, comes back unchanged, not mapped to one of the driver's
// codes.
TEST_F(DriverTest, FailedPositionLeavesAnswerUntouched) {
    linked();
    serial->fail(Op::Read, 17, 3);
    int position = 5;
    EXPECT_EQ(driver->position(position), 17);
    EXPECT_EQ(position, 5);
}

// The reply contains a proper P1000 after a stray character, and it is refused whole instead of
// being searched for a usable part. The four writes belong to both calls together and hold no CO
// command: a move is not sent unless the position before it is known.
TEST_F(DriverTest, MoveFromAPositionThatIsNotOneIsNotSent) {
    linked();
    serial->answer("?P#", "XP1000#");
    int position = 5;
    EXPECT_EQ(driver->position(position), DriverError::UnexpectedReply);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(driver->startMove(500), DriverError::UnexpectedReply);
    EXPECT_EQ(serial->writes(), (std::vector<std::string>{"?P#", "?P#", "?P#", "?P#"}));
    bool done = false;
    driver->isMoveComplete(done);
    EXPECT_TRUE(done);
}

// A move normally starts with a position query, so the empty call list shows that the size is
// checked before anything is sent. The refusal also leaves no move marked as under way.
TEST_F(DriverTest, HugeMoveIsRefusedWithNothingSent) {
    linked();
    EXPECT_EQ(driver->startMove(1000000), DriverError::MoveTooLarge);
    EXPECT_TRUE(serial->calls().empty());
    bool done = false;
    driver->isMoveComplete(done);
    EXPECT_TRUE(done);
}

// The focuser counts in half degrees, so T36 is 18.0. A reply of N/A is not a failure: the call
// succeeds and answers -100.0. Each reading takes the lock once, hence two more locks than before.
TEST_F(DriverTest, TemperatureUnderTheLock) {
    linked();
    const int locksBefore = mutex->locks;
    serial->answer("?T#", "TN/A#");
    serial->answer("?T#", "T36#");
    double t = 0;
    ASSERT_EQ(temperature->getTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, -100.0);
    ASSERT_EQ(temperature->getTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, 18.0);
    EXPECT_EQ(mutex->locks, locksBefore + 2);
    EXPECT_EQ(mutex->unlocks, mutex->locks);
}

// The host's own lock, and a count of the threads waiting for it.
class ThreadMutex : public IoMutex {
public:
    // The count goes up before the blocking call and down once the lock is held. A free lock
    // therefore leaves it at 0 on return, and a count that stays above 0 means that a thread is
    // held up here.
    int lock() override {
        ++waiting;
        m.lock();
        --waiting;
        return 0;
    }
    int unlock() override {
        m.unlock();
        return 0;
    }
    std::atomic<int> waiting{0};

private:
    std::mutex m;
};

// A focuser that has gone silent mid-move: a report read blocks until the
// test lets it time out, so no test waits out the real two seconds.
class SilentMidMovePort : public FakeSerialPort {
public:
    // Blocks only a read that has the report timeout and no input pending, so the opening and the
    // start of the move run through without stopping. The wait releases the gate, which lets the
    // test's thread call letTimeOut. Afterwards the base class's read answers with nothing
    // pending.
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        if (timeoutMs == TovarinDriver::ReportByteTimeoutMs && pendingInput().empty()) {
            std::unique_lock<std::mutex> hold(gate);
            inReport = true;
            changed.notify_all();
            changed.wait(hold, [&] { return timedOut; });
        }
        return FakeSerialPort::read(buffer, count, bytesRead, timeoutMs);
    }
    void waitUntilReading() {
        std::unique_lock<std::mutex> hold(gate);
        // The flag in the condition covers the case where the read began before this wait: a
        // notification alone would be missed.
        changed.wait(hold, [&] { return inReport; });
    }
    void letTimeOut() {
        std::lock_guard<std::mutex> hold(gate);
        timedOut = true;
        changed.notify_all();
    }

private:
    std::mutex gate;
    std::condition_variable changed;
    // Both flags go from false to true once and are never reset, so after the timeout has been let
    // through no later read blocks.
    bool inReport = false;
    bool timedOut = false;
};

// While another thread's halt waits for the lock, a position poll answers
// the last known position and a move gives way, both at once and without I/O,
// so that a host polling in a tight loop cannot crowd the halt out.
TEST(AbortFromAnotherThreadTest, CallsWhileTheHaltWaitsGiveWayWithoutIo) {
    // Allocated with new because the driver deletes its services when it goes out of scope at the
    // end of the test. The threads must be joined before that.
    auto* port = new FakeSerialPort;
    auto* mutex = new ThreadMutex;
    X2Focuser driver(port, nullptr, nullptr, nullptr, nullptr, mutex, nullptr, 0);
    port->answerOpening();
    ASSERT_EQ(driver.openLink(), 0);
    port->forget();

    // Held by this same thread while it calls the driver below. If position or startMove tried to
    // take the lock, they would not return, so the test also shows that they give way before
    // locking.
    mutex->lock();  // a conversation under way on another thread
    int abortResult = -1;
    std::thread aborter([&] { abortResult = driver.abortMove(); });
    while (mutex->waiting.load() == 0) std::this_thread::yield();
    int position = 0;
    // The count has shown that abortMove is at the lock and has not got it, so the driver must
    // have noted the waiting halt before asking for the lock. The 1000 is the position read when
    // the link was opened.
    EXPECT_EQ(driver.position(position), 0);
    EXPECT_EQ(position, 1000);
    EXPECT_EQ(driver.startMove(100), DriverError::GaveWayToHalt);
    bool done = false;
    driver.isMoveComplete(done);
    EXPECT_TRUE(done);
    // Checked while the lock is still held, before the halt can add its own write to the record.
    EXPECT_TRUE(port->calls().empty());
    mutex->unlock();
    aborter.join();

    EXPECT_EQ(abortResult, 0);
    EXPECT_EQ(port->writes(), (std::vector<std::string>{"CH#"}));
}

// A halt asked for from a second thread while position waits on a silent
// focuser goes out as soon as the read under way ends: the position call
// gives up its fallback query and its tries rather than hold the halt back,
// and answers the last position the focuser reported, as a success.
TEST(AbortFromAnotherThreadTest, HaltGoesOutWhenTheReadUnderWayEnds) {
    auto* port = new SilentMidMovePort;
    auto* mutex = new ThreadMutex;
    X2Focuser driver(port, nullptr, nullptr, nullptr, nullptr, mutex, nullptr, 0);
    port->answerOpening();
    ASSERT_EQ(driver.openLink(), 0);
    // Puts a move under way, which is what makes position() wait for a report instead of sending a
    // query at once.
    ASSERT_EQ(driver.startMove(2000), 0);
    port->forget();

    int positionResult = -1;
    int position = 0;
    std::thread poller([&] { positionResult = driver.position(position); });
    // By now the poller holds the lock inside its read, so the thread counted as waiting further
    // down can only be the aborter.
    port->waitUntilReading();
    int abortResult = -1;
    std::thread aborter([&] { abortResult = driver.abortMove(); });
    while (mutex->waiting.load() == 0) std::this_thread::yield();
    // Comes only after the halt is known to be waiting. Let through earlier, the poller would see
    // no halt and go on to its fallback query.
    port->letTimeOut();
    poller.join();
    aborter.join();

    EXPECT_EQ(abortResult, 0);
    EXPECT_EQ(positionResult, 0);
    EXPECT_EQ(position, 1000);
    // The halt is the only write: a ?P# here would mean that position() went on with its query
    // ahead of the halt. The results are read after both joins, so no thread is still writing
    // them.
    EXPECT_EQ(port->writes(), (std::vector<std::string>{"CH#"}));
    bool done = false;
    driver.isMoveComplete(done);
    EXPECT_TRUE(done);
}

}  // namespace
