// The vantor executable: hands the process to the host's entry point.
#include "Files/Host/Main/WinMain.h"

int main(int argc, char** argv)
{
    return WinMain(argc, argv);
}
