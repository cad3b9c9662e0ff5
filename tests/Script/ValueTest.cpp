#include "ValueFixture.h"

TEST_F(ValueTest, RValueIsSixteenBytes)
{
    EXPECT_EQ(sizeof(RValue), 16u);
    RValue v = RValue_Number(2.5);
    EXPECT_EQ(v.Kind(), VALUE_NUMBER);
}
