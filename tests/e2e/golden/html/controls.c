/*                                                           Control ?[7mbytes?[0m
Raw and written as references

   Raw: [?[31mred?[0m] [?] [?] [?] [?] [?].
   
   References: [?[31mred?[0m] [?] [?] [?] [?] [?].
   
   A tab        stays, and bytes from 0x80 up pass unchanged: cafÃ©, naïve.
   
 */
?[1mbold?[0m    and ?[2J in a literal line/*

   a link[1] */
