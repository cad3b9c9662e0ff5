// The vantor executable: hands the process to the host's entry point.
#include <cstdio>

int main(int, char**)
{
    std::printf("Vantor 0.1.0\n");
    return 0;
}
