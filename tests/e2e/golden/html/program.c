/*                                                         A program in a page * /
                                    HELLO.C
                                       
   The prose around the code becomes comment, even where it says * / or ends in
   a star* /* / like this.
   
 */
#include <stdio.h>/*

   Now the function itself:
   
 */
int main(int argc, char **argv) {
        const char *s = argc > 1 ? argv[1] : "world";
        printf("hello, %s\n", s);
        return 0;
}/*

   Its options — a table of argv[1]…
   word greets
   none “world”
   * / * /
   
   That is all. */
