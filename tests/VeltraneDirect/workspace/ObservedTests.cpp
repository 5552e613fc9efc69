/*
 * Checks how a value tells its observers about writes. A write to an observed field stores the
 * value first and then runs the field's observers, followed by those of the list that owns it, if
 * there is one. By default an equal value notifies nobody. An observer lasts as long as its
 * Subscription, which can be ended, moved or overwritten, even in the middle of a notification.
 */
#include "VeltraneDirect/workspace/Observed.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrane::direct {
namespace {

TEST(Observed, NotifiesOnlyWhenTheWrittenValueDiffers)
{
    Observed<std::optional<std::string>> field;
    int calls = 0;
    const Subscription subscription = field.observe([&] { ++calls; });

    // The field starts as an empty optional, so writing nullopt changes nothing and is not told.
    field.set(std::nullopt);
    EXPECT_EQ(calls, 0);
    field.set(std::string("a"));
    field.set(std::string("a"));
    EXPECT_EQ(calls, 1);
    field.set(std::string("b"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(field.get(), "b");
}

TEST(Observed, AFieldThatReactsToEveryWriteNotifiesEvenForAnEqualValue)
{
    Observed<int, Notify::onEveryWrite> field(7);
    int calls = 0;
    const Subscription subscription = field.observe([&] { ++calls; });
    field.set(7);
    field.set(7);
    EXPECT_EQ(calls, 2);
}

TEST(Observed, ObserversSeeTheNewValueAndTheOwnerHearsAfterTheField)
{
    // Declared before the field that is given it, so it is destroyed after the field.
    ObserverList model;
    Observed<int> phase(model, 0);
    std::vector<std::string> heard;
    const Subscription onField = phase.observe([&] { heard.push_back("field " + std::to_string(*phase)); });
    const Subscription onModel = model.observe([&] { heard.push_back("model " + std::to_string(*phase)); });

    phase.set(3);
    // An equal write reaches neither the field's observers nor the owner's: two entries are heard,
    // not four.
    phase.set(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"field 3", "model 3"}));
}

TEST(Observed, EndingASubscriptionStopsItsObserverOnly)
{
    Observed<int> field;
    int first = 0;
    int second = 0;
    Subscription firstSubscription = field.observe([&] { ++first; });
    const Subscription secondSubscription = field.observe([&] { ++second; });
    field.set(1);
    firstSubscription.end();
    field.set(2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);

    // Moving a subscription keeps it; overwriting one ends what it held.
    Subscription moved = field.observe([&] { ++first; });
    // The observer now belongs to target, and the end of moved no longer affects it. The write of
    // 3 therefore raises first from 1 to 2.
    Subscription target = std::move(moved);
    field.set(3);
    EXPECT_EQ(first, 2);
    target = Subscription();
    field.set(4);
    EXPECT_EQ(first, 2);
}

TEST(Observed, AnObserverMayUnsubscribeAnotherOrItselfWhileBeingNotified)
{
    ObserverList list;
    std::vector<std::string> heard;
    // Declared ahead of the observer that ends it; it holds nothing until it is assigned below,
    // before the first notify.
    Subscription second;
    Subscription first = list.observe([&] {
        heard.push_back("first");
        second.end();
        first.end();
    });
    second = list.observe([&] { heard.push_back("second"); });
    // Subscribed during notify: runs from the next notify on.
    Subscription late;
    // Keeps third from subscribing again on each notify, which would overwrite late and end the
    // observer it held.
    bool subscribedLate = false;
    const Subscription third = list.observe([&] {
        heard.push_back("third");
        if (!subscribedLate) {
            subscribedLate = true;
            late = list.observe([&] { heard.push_back("late"); });
        }
    });

    list.notify();
    // Second was still subscribed when this notify began but must not run once ended, and first
    // ending itself must not make the list pass over third.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));
    heard.clear();
    list.notify();
    EXPECT_EQ(heard, (std::vector<std::string>{"third", "late"}));
}

TEST(Observed, ASubscriptionMayOutliveWhatItObserves)
{
    Subscription subscription;
    {
        Observed<int> field;
        subscription = field.observe([] {});
    }
    // Ending must do nothing once the field is gone, rather than reach into its destroyed list of
    // observers.
    subscription.end();
    SUCCEED();
}

TEST(Observed, AnObserverMayWriteTheFieldAgain)
{
    Observed<int> field;
    std::vector<int> seen;
    const Subscription clamp = field.observe([&] {
        seen.push_back(*field);
        // The condition ends the recursion: 12 is seen and 10 written, the nested notification
        // sees 10, and 10 is not above 10.
        if (*field > 10)
            field.set(10);
    });
    field.set(12);
    EXPECT_EQ(seen, (std::vector<int>{12, 10}));
    EXPECT_EQ(*field, 10);
}

} // namespace
} // namespace veltrane::direct
